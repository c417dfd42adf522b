// The platform contract on Windows: the Win32 and C runtime calls themselves.
//
// <windows.h> defines macros over many names (CreateSemaphore, Yield, ...); the
// contract's names avoid them, and every Win32 function is called with :: so that it is
// never confused with the contract's function of the same name.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <windows.h> first: <process.h> needs its types.
#include <process.h>
#include <psapi.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// ---- Critical sections ----------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CriticalSection storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(platform::CriticalSection),
              "CriticalSection storage misaligned");

namespace {
CRITICAL_SECTION* SectionIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

// The four calls have no failure result: since Windows Vista they cannot fail.
void CriticalSection::Init() { ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
void CriticalSection::Delete() { ::DeleteCriticalSection(SectionIn(storage_)); }
void CriticalSection::Enter() { ::EnterCriticalSection(SectionIn(storage_)); }
bool CriticalSection::TryEnter() { return ::TryEnterCriticalSection(SectionIn(storage_)) != 0; }
void CriticalSection::Leave() { ::LeaveCriticalSection(SectionIn(storage_)); }

// ---- Semaphores -----------------------------------------------------------------------

static_assert(kWaitForever == INFINITE, "kWaitForever must be INFINITE");

SemaphoreHandle NewSemaphore(long initialCount, long maximumCount) {
  return ::CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr);
}

bool ReleaseSemaphore(SemaphoreHandle semaphore) {
  return semaphore != nullptr && ::ReleaseSemaphore(semaphore, 1, nullptr) != FALSE;
}

WaitResult WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeoutMs) {
  if (semaphore == nullptr) return WaitResult::kFailed;
  switch (::WaitForSingleObject(semaphore, timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:  // WAIT_FAILED; WAIT_ABANDONED belongs to mutexes
      return WaitResult::kFailed;
  }
}

bool CloseSemaphore(SemaphoreHandle semaphore) {
  return semaphore != nullptr && ::CloseHandle(semaphore) != FALSE;
}

// ---- Threads --------------------------------------------------------------------------

namespace {

// _beginthreadex wants a __stdcall procedure; this one carries the contract's cdecl
// procedure and its argument across.
struct ThreadStartup {
  ThreadProc proc;
  void* arg;
};

unsigned __stdcall ThreadStart(void* arg) {
  ThreadStartup startup = *static_cast<ThreadStartup*>(arg);
  delete static_cast<ThreadStartup*>(arg);
  return startup.proc(startup.arg);
}

}  // namespace

ThreadHandle BeginThread(ThreadProc proc, void* arg) {
  if (proc == nullptr) return nullptr;
  auto* startup = new (std::nothrow) ThreadStartup{proc, arg};
  if (startup == nullptr) return nullptr;
  uintptr_t thread = ::_beginthreadex(nullptr, 0, ThreadStart, startup, 0, nullptr);
  if (thread == 0) {
    delete startup;
    return nullptr;
  }
  return reinterpret_cast<ThreadHandle>(thread);
}

uint32_t SuspendThread(ThreadHandle thread) {
  return thread == nullptr ? kThreadCallFailed : ::SuspendThread(thread);
}

uint32_t ResumeThread(ThreadHandle thread) {
  return thread == nullptr ? kThreadCallFailed : ::ResumeThread(thread);
}

bool JoinThread(ThreadHandle thread) {
  if (thread == nullptr || IsCurrentThread(thread)) return false;
  bool ended = ::WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
  bool closed = ::CloseHandle(thread) != FALSE;
  return ended && closed;
}

bool IsCurrentThread(ThreadHandle thread) {
  if (thread == nullptr) return false;
  DWORD id = ::GetThreadId(thread);
  return id != 0 && id == ::GetCurrentThreadId();
}

// ---- Modules --------------------------------------------------------------------------

namespace {

// "C:\..." or "\\server\..." (and "\\?\..."): a path the loader takes as it stands.
bool IsFullPath(const char* path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && separator(path[2]);
  return drive || (separator(path[0]) && separator(path[1]));
}

}  // namespace

// A library that ships with companions beside it finds them there when loaded by its
// full path, rather than whatever copies the program's folder or the system's search
// order hold. The flag is left out for other names, for which its effect is undefined,
// and the path is given with backslashes alone, the only separator it works with. (No
// byte of a double-byte code page's characters is a "/".)
ModuleHandle OpenModule(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  if (IsFullPath(fileName)) {
    std::string path(fileName);
    std::replace(path.begin(), path.end(), '/', '\\');
    return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return ::LoadLibraryA(fileName);
}

Symbol FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<Symbol>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool CloseModule(ModuleHandle module) {
  return module != nullptr && ::FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

namespace {

HMODULE ModuleAt(const void* address, DWORD extraFlags) {
  if (address == nullptr) return nullptr;
  HMODULE module = nullptr;
  BOOL found = ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | extraFlags,
                                    static_cast<LPCWSTR>(address), &module);
  return found != FALSE ? module : nullptr;
}

constexpr DWORD kLongestPath = 32768;

// The module's full path; empty on failure. Grows the buffer while the name is cut.
std::wstring WideModuleFile(HMODULE module) {
  for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
    std::vector<wchar_t> path(size);
    DWORD length = ::GetModuleFileNameW(module, path.data(), size);
    if (length == 0) return std::wstring();
    if (length < size) return std::wstring(path.data(), length);
  }
  return std::wstring();
}

// The short form of an existing path (its 8.3 names), or empty.
std::wstring ShortPath(const std::wstring& path) {
  DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0 || size > kLongestPath) return std::wstring();
  std::vector<wchar_t> shortPath(size);
  DWORD length = ::GetShortPathNameW(path.c_str(), shortPath.data(), size);
  return length == 0 || length >= size ? std::wstring() : std::wstring(shortPath.data(), length);
}

// `wide` in the ANSI code page, as the narrow file functions take it; false, with the
// characters the code page lacks given as "?", when it does not hold them all. No
// character is mapped to a look-alike ("best fit"), which would name another file.
bool ToAnsi(const std::wstring& wide, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  // The UTF-8 code page holds every character but takes other flags, and tells of a
  // name it cannot convert (a lone surrogate) by failing.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* usedDefault = utf8 ? nullptr : &lossy;
  const int wideLength = static_cast<int>(wide.size());
  int size = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, nullptr, 0, nullptr,
                                   usedDefault);
  if (size <= 0) return false;
  out->resize(static_cast<std::size_t>(size));
  size = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, &(*out)[0], size, nullptr,
                               usedDefault);
  if (size <= 0) {
    out->clear();
    return false;
  }
  return lossy == FALSE;
}

// `narrow`, in the ANSI code page, as UTF-16; false when it is no text of that page.
bool FromAnsi(const std::string& narrow, std::wstring* out) {
  out->clear();
  if (narrow.empty()) return true;
  const int narrowLength = static_cast<int>(narrow.size());
  int size =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), narrowLength, nullptr, 0);
  if (size <= 0) return false;
  out->resize(static_cast<std::size_t>(size));
  size = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), narrowLength,
                               &(*out)[0], size);
  return size > 0;
}

// `wide` in the ANSI code page exactly, or else its short form when that converts
// exactly (see ModuleFolderOf); false when neither does.
bool ToExactAnsi(const std::wstring& wide, std::string* out) {
  if (ToAnsi(wide, out)) return true;
  const std::wstring shortForm = ShortPath(wide);
  return !shortForm.empty() && ToAnsi(shortForm, out);
}

}  // namespace

// The folder is cut from the wide path: in a double-byte code page a character's second
// byte may be that of "\". A folder the code page cannot hold (one named in another script
// than the system's) is given in its short form when that converts exactly; the narrow
// file functions open it as they would the long one. Otherwise, as on a volume that
// keeps no short names, the lossy form is all there is.
std::string ModuleFolderOf(const void* address) {
  HMODULE module = ModuleAt(address, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (module == nullptr) return std::string();
  const std::wstring file = WideModuleFile(module);
  const std::wstring::size_type separator = file.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::string();
  const std::wstring folder = file.substr(0, separator + 1);
  std::string narrow;
  if (ToExactAnsi(folder, &narrow)) return narrow;
  ToAnsi(folder, &narrow);
  return narrow;
}

// Made absolute in UTF-16, since the folder current may be one the code page cannot hold,
// and converted back as ModuleFolderOf converts a folder.
std::string UserModulePath(const std::string& path) {
  std::wstring wide;
  if (path.empty() || !FromAnsi(path, &wide)) return path;
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size > kLongestPath) return path;
  std::vector<wchar_t> full(size);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  std::string narrow;
  return ToExactAnsi(std::wstring(full.data(), length), &narrow) ? narrow : path;
}

bool PinModuleOf(const void* address) {
  return ModuleAt(address, GET_MODULE_HANDLE_EX_FLAG_PIN) != nullptr;
}

// Library destructors run under the loader lock, which a thread needs to exit.
bool CanJoinThreadsDuringUnload() { return false; }

// ---- Time -----------------------------------------------------------------------------

uint64_t MonotonicMs() { return ::GetTickCount64(); }

uint64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

void YieldThread() {
  // Zero only means that no other thread was ready to run.
  static_cast<void>(::SwitchToThread());
}

}  // namespace platform

// ---- Terminals ------------------------------------------------------------------------

// _get_osfhandle; _isatty is no help, since it is also true for NUL and printers.
#include <io.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {

bool IsTerminal(int fd) {
  const intptr_t osHandle = ::_get_osfhandle(fd);
  if (osHandle == -1) return false;
  HANDLE console = reinterpret_cast<HANDLE>(osHandle);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
