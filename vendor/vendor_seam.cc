#include "vendor/vendor_seam.h"

#include <atomic>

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

platform::ModuleHandle OpenLibrary() {
  if (FakeLibrary* fake = g_fake.load()) return fake->present ? FakeHandle() : nullptr;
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
