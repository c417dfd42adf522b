#include "vendor/vendor_seam.h"

#include <atomic>
#include <string>

#include "vendor/vendor_api.h"

namespace vendor {
namespace {

std::atomic<FakeLibrary*> g_fake{nullptr};

// The handle OpenLibrary gives for a fake: any non-null value that no real module has.
platform::ModuleHandle FakeHandle() {
  static char marker;
  return &marker;
}

}  // namespace

void InstallFakeLibrary(FakeLibrary* fake) { g_fake.store(fake); }

// The vendor library beside the plug-in first, by its full path, as the settings file
// is read from there: Windows never looks in a library's own folder for the libraries
// it loads by name. Then the name alone, found by the system's search order.
platform::ModuleHandle OpenLibrary() {
  if (FakeLibrary* fake = g_fake.load()) return fake->present ? FakeHandle() : nullptr;
  static const char marker = 0;
  const std::string folder = platform::ModuleFolderOf(&marker);
  if (!folder.empty()) {
    if (platform::ModuleHandle module =
            platform::OpenModule((folder + tds::kLibraryName).c_str())) {
      return module;
    }
  }
  return platform::OpenModule(tds::kLibraryName);
}

platform::Symbol FindFunction(platform::ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  if (FakeLibrary* fake = g_fake.load()) {
    if (module != FakeHandle()) return nullptr;
    auto it = fake->functions.find(name);
    return it == fake->functions.end() ? nullptr : it->second;
  }
  return platform::FindSymbol(module, name);
}

}  // namespace vendor
