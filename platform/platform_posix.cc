// The platform contract on POSIX: pthreads, dlopen and CLOCK_MONOTONIC stand in for
// the Win32 calls, with the results the Win32 side gives.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/static_object.h"

namespace platform {
namespace {

// A lock call that fails means the lock is broken (a bug, or memory overwritten); going
// on without mutual exclusion would corrupt what the lock guards.
void CheckLock(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "platform: %s failed (%d)\n", what, rc);
    std::abort();
  }
}

class PosixMutex {
 public:
  explicit PosixMutex(pthread_mutex_t* mutex) : m_mutex(mutex) {
    CheckLock(pthread_mutex_lock(m_mutex), "pthread_mutex_lock");
  }
  ~PosixMutex() { CheckLock(pthread_mutex_unlock(m_mutex), "pthread_mutex_unlock"); }
  PosixMutex(const PosixMutex&) = delete;
  PosixMutex& operator=(const PosixMutex&) = delete;

 private:
  pthread_mutex_t* m_mutex;
};

}  // namespace

// ---- Critical sections ----------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= 64, "CriticalSection storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(platform::CriticalSection),
              "CriticalSection storage misaligned");

namespace {
pthread_mutex_t* MutexIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

void CriticalSection::Init() {
  pthread_mutexattr_t attr;
  CheckLock(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
  CheckLock(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
  CheckLock(pthread_mutex_init(new (storage_) pthread_mutex_t, &attr), "pthread_mutex_init");
  CheckLock(pthread_mutexattr_destroy(&attr), "pthread_mutexattr_destroy");
}

void CriticalSection::Delete() {
  CheckLock(pthread_mutex_destroy(MutexIn(storage_)), "pthread_mutex_destroy");
}

void CriticalSection::Enter() {
  CheckLock(pthread_mutex_lock(MutexIn(storage_)), "pthread_mutex_lock");
}

bool CriticalSection::TryEnter() {
  const int result = pthread_mutex_trylock(MutexIn(storage_));
  if (result == EBUSY) return false;
  CheckLock(result, "pthread_mutex_trylock");
  return true;
}

void CriticalSection::Leave() {
  CheckLock(pthread_mutex_unlock(MutexIn(storage_)), "pthread_mutex_unlock");
}

// ---- Semaphores -----------------------------------------------------------------------

namespace {

// A counting semaphore with a maximum, waited on with a deadline on CLOCK_MONOTONIC
// (so that a change of the wall clock neither shortens nor stretches a wait).
class Semaphore {
 public:
  Semaphore(long count, long maximum) : m_count(count), m_maximum(maximum) {}
  ~Semaphore() {
    if (m_ready) {
      CheckLock(pthread_cond_destroy(&m_cond), "pthread_cond_destroy");
      CheckLock(pthread_mutex_destroy(&m_mutex), "pthread_mutex_destroy");
    }
  }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when the OS refuses a part; nothing is left to destroy then.
  bool Init() {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&m_cond, &attr) == 0;
    CheckLock(pthread_condattr_destroy(&attr), "pthread_condattr_destroy");
    if (!ok) return false;
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) {
      CheckLock(pthread_cond_destroy(&m_cond), "pthread_cond_destroy");
      return false;
    }
    m_ready = true;
    return true;
  }

  bool Release() {
    PosixMutex hold(&m_mutex);
    if (m_count >= m_maximum) return false;
    ++m_count;
    CheckLock(pthread_cond_signal(&m_cond), "pthread_cond_signal");
    return true;
  }

  WaitResult Wait(uint32_t timeoutMs) {
    timespec deadline;
    if (!DeadlineAfter(timeoutMs, &deadline)) return WaitResult::kFailed;
    PosixMutex hold(&m_mutex);
    while (m_count == 0) {
      int rc = timeoutMs == kWaitForever ? pthread_cond_wait(&m_cond, &m_mutex)
                                         : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
      if (rc == ETIMEDOUT && m_count == 0) return WaitResult::kTimedOut;
      if (rc != 0 && rc != ETIMEDOUT) return WaitResult::kFailed;
    }
    --m_count;
    return WaitResult::kSignalled;
  }

 private:
  static bool DeadlineAfter(uint32_t timeoutMs, timespec* deadline) {
    if (clock_gettime(CLOCK_MONOTONIC, deadline) != 0) return false;
    deadline->tv_sec += static_cast<time_t>(timeoutMs / 1000u);
    deadline->tv_nsec += static_cast<long>(timeoutMs % 1000u) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
      deadline->tv_sec += 1;
      deadline->tv_nsec -= 1000000000L;
    }
    return true;
  }

  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_ready = false;
  long m_count;
  const long m_maximum;
};

// Handles are numbers that are never reused, mapped to live semaphores, so that a closed
// or made-up handle is refused (kFailed, false) as Win32 refuses an invalid handle,
// instead of touching freed memory. A wait in progress keeps its semaphore alive.
class SemaphoreTable {
 public:
  SemaphoreHandle Add(std::shared_ptr<Semaphore> semaphore) {
    PosixMutex hold(&m_mutex);
    uintptr_t id = ++m_lastId;
    m_live.emplace(id, std::move(semaphore));
    return reinterpret_cast<SemaphoreHandle>(id);
  }

  std::shared_ptr<Semaphore> Find(SemaphoreHandle handle) {
    PosixMutex hold(&m_mutex);
    auto it = m_live.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_live.end() ? nullptr : it->second;
  }

  bool Remove(SemaphoreHandle handle) {
    std::shared_ptr<Semaphore> last;  // freed outside the table's lock
    PosixMutex hold(&m_mutex);
    auto it = m_live.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_live.end()) return false;
    last = std::move(it->second);
    m_live.erase(it);
    return true;
  }

 private:
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  uintptr_t m_lastId = 0;
  std::map<uintptr_t, std::shared_ptr<Semaphore>> m_live;
};

// Never destroyed: a library's static destructors may still close handles. Once the
// last semaphore is closed the table holds nothing on the heap.
SemaphoreTable& Semaphores() {
  static StaticObject<SemaphoreTable> table;
  return *table;
}

}  // namespace

SemaphoreHandle NewSemaphore(long initialCount, long maximumCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  try {
    auto semaphore = std::make_shared<Semaphore>(initialCount, maximumCount);
    if (!semaphore->Init()) return nullptr;
    return Semaphores().Add(std::move(semaphore));
  } catch (const std::bad_alloc&) {
    return nullptr;  // as CreateSemaphoreW reports running out of memory
  }
}

bool ReleaseSemaphore(SemaphoreHandle semaphore) {
  std::shared_ptr<Semaphore> live = Semaphores().Find(semaphore);
  return live != nullptr && live->Release();
}

WaitResult WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeoutMs) {
  std::shared_ptr<Semaphore> live = Semaphores().Find(semaphore);
  return live == nullptr ? WaitResult::kFailed : live->Wait(timeoutMs);
}

bool CloseSemaphore(SemaphoreHandle semaphore) { return Semaphores().Remove(semaphore); }

// ---- Threads --------------------------------------------------------------------------

namespace {

// Win32 refuses to suspend a thread more often than this.
constexpr uint32_t kMaximumSuspendCount = 127;

// What a ThreadHandle points to. Lives until JoinThread.
struct ThreadRecord {
  ThreadRecord(ThreadProc procIn, void* argIn) : proc(procIn), arg(argIn) {}

  const ThreadProc proc;
  void* const arg;
  pthread_t thread{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // guards the two below
  uint32_t suspendCount = 0;
  bool finished = false;
};

thread_local ThreadRecord* t_currentThread = nullptr;

void* ThreadStart(void* arg) {
  auto* record = static_cast<ThreadRecord*>(arg);
  t_currentThread = record;
  record->proc(record->arg);
  PosixMutex hold(&record->mutex);
  record->finished = true;
  return nullptr;
}

// Applies `change` to the suspend count of a thread, given whether it has finished; the
// previous count, or kThreadCallFailed.
template <typename Change>
uint32_t ChangeSuspendCount(ThreadHandle thread, Change change) {
  if (thread == nullptr) return kThreadCallFailed;
  auto* record = static_cast<ThreadRecord*>(thread);
  PosixMutex hold(&record->mutex);
  uint32_t previous = record->suspendCount;
  return change(record->finished, &record->suspendCount) ? previous : kThreadCallFailed;
}

}  // namespace

ThreadHandle BeginThread(ThreadProc proc, void* arg) {
  if (proc == nullptr) return nullptr;
  auto* record = new (std::nothrow) ThreadRecord(proc, arg);
  if (record == nullptr) return nullptr;
  if (pthread_create(&record->thread, nullptr, ThreadStart, record) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

uint32_t SuspendThread(ThreadHandle thread) {
  return ChangeSuspendCount(thread, [](bool finished, uint32_t* count) {
    if (finished || *count >= kMaximumSuspendCount) return false;
    ++*count;
    return true;
  });
}

uint32_t ResumeThread(ThreadHandle thread) {
  return ChangeSuspendCount(thread, [](bool, uint32_t* count) {
    if (*count > 0) --*count;
    return true;
  });
}

bool JoinThread(ThreadHandle thread) {
  if (thread == nullptr || IsCurrentThread(thread)) return false;
  auto* record = static_cast<ThreadRecord*>(thread);
  if (pthread_join(record->thread, nullptr) != 0) return false;
  CheckLock(pthread_mutex_destroy(&record->mutex), "pthread_mutex_destroy");
  delete record;
  return true;
}

bool IsCurrentThread(ThreadHandle thread) {
  return thread != nullptr && t_currentThread == static_cast<ThreadRecord*>(thread);
}

// ---- Modules --------------------------------------------------------------------------

ModuleHandle OpenModule(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  return dlopen(fileName, RTLD_NOW);
}

Symbol FindSymbol(ModuleHandle module, const char* name) {
  // dlsym with a null handle would search every loaded object; LoadLibraryA's null means
  // "not loaded".
  if (module == nullptr || name == nullptr) return nullptr;
  void* address = dlsym(module, name);
  Symbol symbol = nullptr;
  static_assert(sizeof(symbol) == sizeof(address), "function and data pointers differ");
  std::memcpy(&symbol, &address, sizeof(symbol));
  return symbol;
}

bool CloseModule(ModuleHandle module) { return module != nullptr && dlclose(module) == 0; }

namespace {

// The file of the loaded object containing `address`, and whether it is the main
// program (whose name the loader does not keep as a path).
bool ObjectOf(const void* address, std::string* file, bool* isMainProgram,
              const void** base = nullptr) {
  if (address == nullptr) return false;
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return false;
  }
  *isMainProgram = map->l_name == nullptr || map->l_name[0] == '\0';
  if (base != nullptr) *base = info.dli_fbase;
  if (*isMainProgram) return true;
  *file = map->l_name;
  return true;
}

// The file mapped at `address` as the kernel names it, an absolute path; `fallback` when
// /proc/self/maps does not say. The loader keeps the name an object was loaded by, which
// may be relative to the folder that was current then.
std::string MappedFileOf(const void* address, const std::string& fallback) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return fallback;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string found = fallback;
  char line[PATH_MAX + 256];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start = 0, end = 0;
    int path = -1;
    // start-end perms offset device inode path
    if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &path) < 2 || path < 0 ||
        at < start || at >= end) {
      continue;
    }
    std::string file(line + path);
    while (!file.empty() && file.back() == '\n') file.pop_back();
    if (!file.empty() && file[0] == '/') found = file;
    break;
  }
  std::fclose(maps);
  return found;
}

std::string MainProgramFile() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

std::string ModuleFolderOf(const void* address) {
  std::string file;
  bool isMainProgram = false;
  const void* base = nullptr;
  if (!ObjectOf(address, &file, &isMainProgram, &base)) return std::string();
  if (isMainProgram) {
    file = MainProgramFile();
  } else if (file.empty() || file[0] != '/') {
    file = MappedFileOf(base, file);  // the first page is always the file's
  }
  std::string::size_type slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string UserModulePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> folder(PATH_MAX);
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  std::string absolute = folder.data();
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return absolute + path;
}

bool PinModuleOf(const void* address) {
  std::string file;
  bool isMainProgram = false;
  if (!ObjectOf(address, &file, &isMainProgram)) return false;
  if (isMainProgram) return true;  // never unloaded
  // The extra reference is never dropped; RTLD_NODELETE keeps the object mapped even if
  // every other reference goes.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

bool CanJoinThreadsDuringUnload() { return true; }

// ---- Time -----------------------------------------------------------------------------

uint64_t MonotonicMs() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000L);
}

void YieldThread() { sched_yield(); }

uint64_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
  std::fclose(statm);
  const long page = sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

}  // namespace platform

// ---- Terminals ------------------------------------------------------------------------

namespace platform {

bool IsTerminal(int fd) {
  // A "dumb" terminal shows escape sequences as text.
  const char* term = std::getenv("TERM");
  return isatty(fd) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace platform
