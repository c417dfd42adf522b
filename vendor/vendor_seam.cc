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

const char* HintFor(platform::ModuleError::Cause cause) {
  switch (cause) {
    case platform::ModuleError::kOtherArchitecture:
      return "hint: a library of another architecture (32-bit against 64-bit); the vendor "
             "library must be built for the plug-in's";
    case platform::ModuleError::kMissingDependency:
      return "hint: a library it needs is missing, or lacks a function it uses; put the vendor "
             "library's own libraries beside it";
    case platform::ModuleError::kNotALibrary:
      return "hint: not a library of this system, one of another architecture (a 64-bit DLL "
             "for the 32-bit plug-in), or a damaged file";
    default:
      return nullptr;
  }
}

}  // namespace

std::string LoadError(const std::string& path, const platform::ModuleError& error) {
  // dlerror() begins with the file's name itself; the Windows text does not.
  std::string text =
      error.text.compare(0, path.size(), path) == 0 ? error.text : path + ": " + error.text;
  if (const char* hint = HintFor(error.cause)) text += std::string(" (") + hint + ")";
  return text;
}

void InstallFakeLibrary(FakeLibrary* fake) { g_fake.store(fake); }

// The vendor library beside the plug-in first, by its full path, as the settings file
// is read from there: Windows never looks in a library's own folder for the libraries
// it loads by name. Then the name alone, found by the system's search order.
platform::ModuleHandle OpenLibrary(std::string* loadedFrom, std::vector<std::string>* tried,
                                   std::string* loadError) {
  static const char marker = 0;
  const std::string folder = platform::ModuleFolderOf(&marker);
  std::vector<std::string> places;
  if (!folder.empty()) places.push_back(folder + tds::kLibraryName);
  places.emplace_back(tds::kLibraryName);
  FakeLibrary* fake = g_fake.load();
  std::string firstError;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (tried != nullptr) tried->push_back(places[i]);
    const bool byName = i + 1 == places.size();
    platform::ModuleHandle module = nullptr;
    platform::ModuleError error;
    if (fake != nullptr) {
      module = fake->present ? FakeHandle() : nullptr;
      error.cause =
          fake->loadError.empty() ? platform::ModuleError::kAbsent : platform::ModuleError::kOther;
      error.text = fake->loadError;
    } else {
      module = platform::OpenModule(places[i].c_str(), &error);
    }
    if (module == nullptr) {
      if (firstError.empty() && error.cause != platform::ModuleError::kAbsent) {
        firstError = LoadError(places[i], error);
      }
      continue;
    }
    if (loadedFrom != nullptr) {
      *loadedFrom = byName && fake == nullptr ? PathOfLoaded(module) : places[i];
    }
    return module;
  }
  if (loadError != nullptr) *loadError = firstError;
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
