// The platform contract: everything the plug-in takes from the operating system.
//
// Only platform/ includes OS headers. This header declares what a port must provide;
// platform_win32.cc implements it with the Win32 calls named beside each function,
// platform_posix.cc substitutes them with the same observable results.
// CMake compiles exactly one of the two.
#ifndef ZIDIDIRERA_PLATFORM_PLATFORM_H_
#define ZIDIDIRERA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The alignment every block of the heap has, and so the most that an object made with a
// plain `new` (or make_shared, or a container) may ask for: the 32-bit Windows heap
// (msvcrt's malloc, under MinGW's operator new) gives 8 bytes, whatever the compiler's
// __STDCPP_DEFAULT_NEW_ALIGNMENT__ says; elsewhere what the compiler assumes of its new.
#if defined(_WIN32) && !defined(_WIN64)
inline constexpr std::size_t kHeapAlignment = 8;
#else
inline constexpr std::size_t kHeapAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
#endif

// Whether the heap aligns a T as its type asks; every type of the plug-in that is made on
// the heap is static_assert-ed with it where it is made.
template <typename T>
inline constexpr bool kHeapAligns = alignof(T) <= kHeapAlignment;

// A re-entrant lock: the thread that holds it may enter it again (a Win32 critical
// section; a recursive mutex on POSIX). Storage is kept inline so that no OS header
// leaks out of this one. Init before first use, Delete after last; not copyable.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Init();      // InitializeCriticalSection
  void Delete();    // DeleteCriticalSection
  void Enter();     // EnterCriticalSection
  bool TryEnter();  // TryEnterCriticalSection: true when entered, without waiting
  void Leave();     // LeaveCriticalSection

 private:
  // As aligned as a critical section or a mutex asks on any target, and no more than
  // any heap gives: the locks live inside objects made on the heap.
  alignas(8) unsigned char storage_[64] = {};
};
static_assert(kHeapAligns<CriticalSection>, "a CriticalSection is over-aligned for the heap");

// Opaque OS handles. Null means "none" or "failed".
using SemaphoreHandle = void*;
using ThreadHandle = void*;
using ModuleHandle = void*;

// A function found in a loaded module; cast to the real type before calling.
using Symbol = void (*)();

// Result of a timed wait.
enum class WaitResult { kSignalled, kTimedOut, kFailed };

// Semaphores (CreateSemaphoreW, ReleaseSemaphore, WaitForSingleObject, CloseHandle).
// NewSemaphore returns null on failure, also for counts Win32 refuses (a maximum below
// 1, an initial count below 0 or above the maximum). ReleaseSemaphore adds one and
// returns false when that would pass the maximum (the count is then unchanged) or when
// the handle is null. WaitSemaphore takes one count, waiting at most timeoutMs
// (kWaitForever: no limit, as INFINITE); a null or closed handle gives kFailed.
// A handle may be used from any thread; close it once no thread waits on it.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
SemaphoreHandle NewSemaphore(long initialCount, long maximumCount);
bool ReleaseSemaphore(SemaphoreHandle semaphore);
WaitResult WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeoutMs);
bool CloseSemaphore(SemaphoreHandle semaphore);

// Threads (_beginthreadex, SuspendThread, ResumeThread, CloseHandle). BeginThread
// starts proc(arg) at once with default security and stack; null on failure.
// SuspendThread and ResumeThread return the previous suspend count, or
// kThreadCallFailed (0xFFFFFFFF) for a null thread, as Win32 does; SuspendThread fails
// on a finished thread too, while ResumeThread still reports its count.
// On POSIX no portable call pauses another thread: there the count is kept and
// reported exactly as on Win32, but the thread goes on running. Nothing in the plug-in
// suspends a running worker.
// JoinThread waits for the thread to end and releases its handle; the handle is
// invalid afterwards. A thread must not join itself.
using ThreadProc = unsigned (*)(void* arg);
constexpr uint32_t kThreadCallFailed = 0xFFFFFFFFu;
ThreadHandle BeginThread(ThreadProc proc, void* arg);
uint32_t SuspendThread(ThreadHandle thread);
uint32_t ResumeThread(ThreadHandle thread);
bool JoinThread(ThreadHandle thread);
// True when the calling thread is the one the handle names.
bool IsCurrentThread(ThreadHandle thread);

// Modules (LoadLibraryA, GetProcAddress). OpenModule takes a file name or path as
// given: a bare name is found through the system's search order. On Windows a full path
// loads with its own folder searched first for the libraries it needs
// (LOAD_WITH_ALTERED_SEARCH_PATH), as a program's folder is searched for its own; on
// POSIX a library's RUNPATH says where its libraries are. Null on failure.
ModuleHandle OpenModule(const char* fileName);
Symbol FindSymbol(ModuleHandle module, const char* name);
// Drops one reference that OpenModule took (FreeLibrary, dlclose); false for null or
// when the system refuses. A pinned module stays mapped.
bool CloseModule(ModuleHandle module);

// Folder of the module (executable or library) that contains the given address, with a
// trailing separator, as an absolute path that the narrow file functions open (on
// Windows in the ANSI code page, in its short form where the code page cannot hold the
// long one); empty when it cannot be found.
std::string ModuleFolderOf(const void* address);

// `path` made absolute against the current folder, so that OpenModule loads exactly that
// file: given a bare name, or on Windows any relative path, the loader searches its
// folders (the program's own first) and may load another file of that name. In the form
// the narrow functions open, as ModuleFolderOf gives a folder; the path as given when it
// has no absolute form that they open.
std::string UserModulePath(const std::string& path);

// Keeps the module that contains the given address loaded until the process ends, so
// that a later FreeLibrary or dlclose does not unmap code another thread may still
// run. Returns false when the module could not be pinned.
bool PinModuleOf(const void* address);

// Whether a library's destructors may wait for one of its threads to end. False on
// Windows, where they run under the loader lock and the thread's exit needs it too.
bool CanJoinThreadsDuringUnload();

// Monotonic milliseconds, for deadlines only.
uint64_t MonotonicMs();

// Yields the processor to another ready thread.
void YieldThread();

// The process's resident memory in bytes (its working set on Windows); 0 when the system
// does not tell. For tests and tools that watch the plug-in's memory.
uint64_t ResidentBytes();

// Whether the file descriptor (1: standard output) is an interactive terminal that
// shows ANSI escape sequences. On Windows that is a console, which this switches to
// virtual-terminal processing; false when it is no console or cannot be switched.
bool IsTerminal(int fd);

}  // namespace platform

#endif  // ZIDIDIRERA_PLATFORM_PLATFORM_H_
