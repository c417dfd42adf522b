#include "vendor/vendor_seam.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "vendor/vendor_api.h"

namespace vendor {
namespace {

std::atomic<FakeLibrary*> g_fake{nullptr};

// The handle OpenLibrary gives for a fake: any non-null value that no real module has.
platform::ModuleHandle FakeHandle() {
  static char marker;
  return &marker;
}

// The full path of a module loaded by its bare name, from where one of its functions
// lies; the name itself when the module has none of them.
std::string PathOfLoaded(platform::ModuleHandle module) {
  for (const char* name : {tds::kCreateInstance, tds::kLogin, tds::kFreeMem}) {
    const platform::Symbol symbol = platform::FindSymbol(module, name);
    if (symbol == nullptr) continue;
    const std::string folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(symbol));
    if (!folder.empty()) return folder + tds::kLibraryName;
  }
  return tds::kLibraryName;
}

}  // namespace

void InstallFakeLibrary(FakeLibrary* fake) { g_fake.store(fake); }

// The vendor library beside the plug-in first, by its full path, as the settings file
// is read from there: Windows never looks in a library's own folder for the libraries
// it loads by name. Then the name alone, found by the system's search order.
platform::ModuleHandle OpenLibrary(std::string* loadedFrom, std::vector<std::string>* tried) {
  static const char marker = 0;
  const std::string folder = platform::ModuleFolderOf(&marker);
  std::vector<std::string> places;
  if (!folder.empty()) places.push_back(folder + tds::kLibraryName);
  places.emplace_back(tds::kLibraryName);
  FakeLibrary* fake = g_fake.load();
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (tried != nullptr) tried->push_back(places[i]);
    const bool byName = i + 1 == places.size();
    platform::ModuleHandle module = nullptr;
    if (fake != nullptr) {
      module = fake->present ? FakeHandle() : nullptr;
    } else {
      module = platform::OpenModule(places[i].c_str());
    }
    if (module == nullptr) continue;
    if (loadedFrom != nullptr) {
      *loadedFrom = byName && fake == nullptr ? PathOfLoaded(module) : places[i];
    }
    return module;
  }
  return nullptr;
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
