// The one place through which the plug-in reaches the vendor library: opening it and
// looking its functions up by name. Unit tests install a fake library here (a table of
// name to function) to script the vendor; the plug-in itself never knows.
#ifndef ZIDIDIRERA_VENDOR_VENDOR_SEAM_H_
#define ZIDIDIRERA_VENDOR_VENDOR_SEAM_H_

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vendor {

// A scripted stand-in for the vendor library. Not safe for concurrent change: a test
// edits it only while no vendor call can run.
struct FakeLibrary {
  bool present = true;  // false: the library cannot be loaded at all
  // With present false: what the loader says of a library that is there but does not
  // load (as LoadError() words it); empty: there is no such file.
  std::string loadError;
  std::map<std::string, platform::Symbol> functions;

  template <typename Fn>
  void Set(const std::string& name, Fn function) {
    functions[name] = reinterpret_cast<platform::Symbol>(function);
  }
};

// Installs a fake for every later OpenLibrary and FindFunction; null restores the real
// library. The fake must outlive its use.
void InstallFakeLibrary(FakeLibrary* fake);

// Opens the vendor library (libtds.dll, libtds.so): the file beside the plug-in first,
// then the file name alone, found by the system's search; null when neither loads.
// `tried` (when given) gets every place tried, in order; `loadedFrom` the full path of
// the file that loaded (the bare name when the system cannot tell). A fake "loads"
// from the first place. `loadError` gets, when none loads, why the first library that
// was there did not (see LoadError); it stays empty when none was there at all.
platform::ModuleHandle OpenLibrary(std::string* loadedFrom = nullptr,
                                   std::vector<std::string>* tried = nullptr,
                                   std::string* loadError = nullptr);

// A library at `path` that is there and did not load, for people: the loader's words,
// after the file's name, then a hint for the usual causes: "/opt/host/libtds.so: wrong
// ELF class: ELFCLASS32 (hint: a library of another architecture; ...)".
std::string LoadError(const std::string& path, const platform::ModuleError& error);

// A function of the library opened by OpenLibrary; null when the module is null or the
// function is missing.
platform::Symbol FindFunction(platform::ModuleHandle module, const char* name);

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_VENDOR_SEAM_H_
