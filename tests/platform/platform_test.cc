/*
 * Checks the platform layer's locks, semaphores, threads, loadable modules and monotonic clock
 * through their public calls, refusals as well as successes. Threads started here refer to objects
 * of the running test, so a test joins its threads before those objects go. The module tests ask
 * ModuleFolderOf for the folder of a function in this program, then load PLATFORM_TEST_MODULE from
 * there, or copy it elsewhere and load the copy, and call what FindSymbol returns. The current
 * folder is shared by the whole process, so a test that changes it puts it back before checking
 * results.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

namespace {

using platform::WaitResult;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Critical sections ----------------------------------------------------------------

class CriticalSectionTest : public ::testing::Test {
 protected:
  // The section is usable between Init and Delete, so a thread that enters it must be joined
  // before the test body ends and TearDown runs.
  void SetUp() override { section.Init(); }
  void TearDown() override { section.Delete(); }
  platform::CriticalSection section;
};

// The holder's second Enter must not block, and two Enters need two Leaves. One Leave too few
// would keep the section owned, which the holding thread itself could not notice; hence the second
// thread.
TEST_F(CriticalSectionTest, HoldingThreadEntersAgain) {
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
  // Still usable by another thread once fully left.
  std::thread other([this] {
    section.Enter();
    section.Leave();
  });
  // If the section were still held, the other thread would stay blocked in Enter, so the join is
  // given a limit.
  testsupport::JoinWithin(other, 10000, "a thread entering the section left by its holder");
}

TEST_F(CriticalSectionTest, KeepsOtherThreadsOutUntilLeft) {
  section.Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.Enter();
    entered = true;
    section.Leave();
  });
  // Gives the other thread time to reach Enter. A slow start cannot make the next check fail,
  // since the flag is still false then.
  SleepMs(100);
  EXPECT_FALSE(entered);
  section.Leave();
  testsupport::JoinWithin(other, 10000, "a thread waiting for the section");
  EXPECT_TRUE(entered);
}

TEST_F(CriticalSectionTest, SerialisesUpdates) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  // A plain long on purpose: the section is all that orders the increments. Lost updates would
  // leave the total under 4 * 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        section.Enter();
        ++counter;
        section.Leave();
      }
    });
  }
  for (auto& thread : threads) testsupport::JoinWithin(thread, 30000, "threads taking turns");
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// ---- Semaphores -----------------------------------------------------------------------

// Locks live inside objects made on the heap: every such object must be as aligned as
// its type asks (the 32-bit Windows heap gives 8 bytes, not the compiler's 16).
TEST_F(CriticalSectionTest, HeapMadeLocksAreAlignedAsTheirTypeAsks) {
  struct Holder {
    // Moves the section away from the start of the block, so its address depends on both the
    // heap's alignment and the struct's layout.
    int before = 0;
    platform::CriticalSection section;
  };
  // Keeps every block allocated, so the heap cannot hand out the same address again and 2000
  // different ones are checked.
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < 2000; ++i) {
    holders.push_back(std::make_unique<Holder>());
    const auto address = reinterpret_cast<std::uintptr_t>(&holders.back()->section);
    ASSERT_EQ(address % alignof(platform::CriticalSection), 0u) << "allocation " << i;
  }
}

// The refused rows are an initial count above the maximum (2/1), a negative initial count (-1/1)
// and a maximum of zero (0/0). Refusal shows as a null handle, which is then not closed.
TEST(SemaphoreTest, RefusesCountsWin32Refuses) {
  struct Case {
    long initial;
    long maximum;
    bool created;
  } cases[] = {
      {0, 1, true}, {1, 1, true}, {3, 5, true}, {2, 1, false}, {-1, 1, false}, {0, 0, false},
  };
  for (const Case& c : cases) {
    platform::SemaphoreHandle semaphore = platform::NewSemaphore(c.initial, c.maximum);
    EXPECT_EQ(semaphore != nullptr, c.created) << c.initial << "/" << c.maximum;
    if (semaphore != nullptr) {
      EXPECT_TRUE(platform::CloseSemaphore(semaphore));
    }
  }
}

// For 0/3, three releases succeed and the fourth is refused; then three waits succeed and the
// fourth times out. For 1/1 the release loop does not run, and the first release is already
// refused.
TEST(SemaphoreTest, ReleaseStopsAtTheMaximum) {
  struct Case {
    long initial;
    long maximum;
  } cases[] = {{0, 1}, {1, 1}, {0, 3}, {2, 3}};
  for (const Case& c : cases) {
    platform::SemaphoreHandle semaphore = platform::NewSemaphore(c.initial, c.maximum);
    ASSERT_NE(semaphore, nullptr);
    for (long i = c.initial; i < c.maximum; ++i) EXPECT_TRUE(platform::ReleaseSemaphore(semaphore));
    EXPECT_FALSE(platform::ReleaseSemaphore(semaphore)) << c.initial << "/" << c.maximum;
    // The refused release added nothing: exactly `maximum` waits succeed.
    for (long i = 0; i < c.maximum; ++i) {
      // A timeout of 0 polls: the count is taken if there is one, and the call does not block.
      EXPECT_EQ(platform::WaitSemaphore(semaphore, 0), WaitResult::kSignalled);
    }
    EXPECT_EQ(platform::WaitSemaphore(semaphore, 0), WaitResult::kTimedOut);
    EXPECT_TRUE(platform::CloseSemaphore(semaphore));
  }
}

TEST(SemaphoreTest, WaitTimesOutAfterItsTimeout) {
  platform::SemaphoreHandle semaphore = platform::NewSemaphore(0, 1);
  ASSERT_NE(semaphore, nullptr);
  uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(platform::WaitSemaphore(semaphore, 200), WaitResult::kTimedOut);
  uint64_t waited = platform::MonotonicMs() - start;
  // The lower bound lies 20 ms under the timeout to allow for coarse clocks; the upper one leaves
  // room for a busy machine.
  EXPECT_GE(waited, 180u);
  EXPECT_LE(waited, 2000u);
  EXPECT_TRUE(platform::CloseSemaphore(semaphore));
}

TEST(SemaphoreTest, ReleaseWakesAWaiter) {
  platform::SemaphoreHandle semaphore = platform::NewSemaphore(0, 1);
  ASSERT_NE(semaphore, nullptr);
  // Starts as kFailed, so the expected value can come only from the waiter. It needs no atomic,
  // because it is read after join().
  WaitResult result = WaitResult::kFailed;
  std::thread waiter([&] { result = platform::WaitSemaphore(semaphore, 20000); });
  // Lets the waiter block first. Should the release come earlier, the semaphore's count keeps it
  // and the wait still succeeds.
  SleepMs(50);
  EXPECT_TRUE(platform::ReleaseSemaphore(semaphore));
  waiter.join();
  EXPECT_EQ(result, WaitResult::kSignalled);
  EXPECT_TRUE(platform::CloseSemaphore(semaphore));
}

// A wake-up signal with a maximum of 1, as the worker threads use it: every release a
// producer gets through is taken by exactly one wait.
TEST(SemaphoreTest, NoWakeUpIsLostBetweenThreads) {
  constexpr int kProducers = 2;
  constexpr int kRounds = 500;
  platform::SemaphoreHandle semaphore = platform::NewSemaphore(0, 1);
  ASSERT_NE(semaphore, nullptr);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        while (!platform::ReleaseSemaphore(semaphore)) platform::YieldThread();
      }
    });
  }
  int taken = 0;
  // One wait for each release, 2 * 500 = 1000. A producer's release is refused while the count is
  // 1, so it retries until a wait here has made room.
  for (int i = 0; i < kProducers * kRounds; ++i) {
    if (platform::WaitSemaphore(semaphore, 10000) == WaitResult::kSignalled) ++taken;
  }
  for (auto& producer : producers) {
    testsupport::JoinWithin(producer, 30000, "producers releasing a semaphore");
  }
  EXPECT_EQ(taken, kProducers * kRounds);
  // Nothing may be left over: a remaining count would mean that some release was counted without a
  // wait taking it.
  EXPECT_EQ(platform::WaitSemaphore(semaphore, 0), WaitResult::kTimedOut);
  EXPECT_TRUE(platform::CloseSemaphore(semaphore));
}

TEST(SemaphoreTest, NullAndClosedHandlesFail) {
  platform::SemaphoreHandle closed = platform::NewSemaphore(1, 1);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(platform::CloseSemaphore(closed));
  // No semaphore is made after the close, as a new one might be given the closed handle's value
  // and make these calls succeed.
  for (platform::SemaphoreHandle handle : {platform::SemaphoreHandle{nullptr}, closed}) {
    EXPECT_FALSE(platform::ReleaseSemaphore(handle));
    EXPECT_EQ(platform::WaitSemaphore(handle, 0), WaitResult::kFailed);
    EXPECT_FALSE(platform::CloseSemaphore(handle));
  }
}

// ---- Threads --------------------------------------------------------------------------

struct ThreadProbe {
  // Null until the creator stores the handle; the thread spins on it before doing anything else.
  std::atomic<platform::ThreadHandle> self{nullptr};
  std::atomic<bool> sawItself{false};
  // Starts true, the opposite of what is expected, so false can come only from the thread's own
  // JoinThread call.
  std::atomic<bool> joinedItself{true};
  std::atomic<int> value{0};
};

// The thread may run before BeginThread has returned its handle, so it waits for the creator to
// publish it. Joining itself must be refused, since waiting for its own end would block for good.
unsigned ProbeProc(void* arg) {
  auto* probe = static_cast<ThreadProbe*>(arg);
  while (probe->self.load() == nullptr) platform::YieldThread();
  probe->sawItself = platform::IsCurrentThread(probe->self.load());
  probe->joinedItself = platform::JoinThread(probe->self.load());
  // Delays the last write, so a join that returned too early would read 0 and not 7.
  SleepMs(50);
  probe->value = 7;
  return 0;
}

TEST(ThreadTest, RunsTheProcedureAndJoinWaitsForIt) {
  ThreadProbe probe;
  platform::ThreadHandle thread = platform::BeginThread(ProbeProc, &probe);
  ASSERT_NE(thread, nullptr);
  probe.self = thread;
  EXPECT_FALSE(platform::IsCurrentThread(thread));
  // The probe lives in this stack frame and the thread writes to it, so nothing is read, and the
  // frame is not left, until the join is done.
  ASSERT_TRUE(platform::JoinThread(thread));
  EXPECT_EQ(probe.value, 7);
  EXPECT_TRUE(probe.sawItself);
  EXPECT_FALSE(probe.joinedItself);
}

TEST(ThreadTest, NullArgumentsAreRefused) {
  EXPECT_EQ(platform::BeginThread(nullptr, nullptr), nullptr);
  EXPECT_FALSE(platform::JoinThread(nullptr));
  EXPECT_FALSE(platform::IsCurrentThread(nullptr));
  // Failure has a value of its own because 0 is a valid answer here: the previous count of a
  // thread that was not suspended.
  EXPECT_EQ(platform::SuspendThread(nullptr), platform::kThreadCallFailed);
  EXPECT_EQ(platform::ResumeThread(nullptr), platform::kThreadCallFailed);
}

// Keeps the thread alive while its suspend count is tested; releasing the semaphore lets it end
// early.
unsigned WaitOnSemaphoreProc(void* arg) {
  platform::WaitSemaphore(static_cast<platform::SemaphoreHandle>(arg), 20000);
  return 0;
}

// The count goes 0, 1, 2, then 1, 0, and the calls return the value before the change: 0, 1, 2, 1.
// Further resumes return 0 and do not take it below zero.
TEST(ThreadTest, SuspendAndResumeReportThePreviousCount) {
  platform::SemaphoreHandle gate = platform::NewSemaphore(0, 1);
  ASSERT_NE(gate, nullptr);
  platform::ThreadHandle thread = platform::BeginThread(WaitOnSemaphoreProc, gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(platform::SuspendThread(thread), 0u);
  EXPECT_EQ(platform::SuspendThread(thread), 1u);
  EXPECT_EQ(platform::ResumeThread(thread), 2u);
  EXPECT_EQ(platform::ResumeThread(thread), 1u);
  EXPECT_EQ(platform::ResumeThread(thread), 0u);  // not suspended: stays at 0
  EXPECT_EQ(platform::ResumeThread(thread), 0u);
  // Comes after the count is back at 0; a thread still suspended could not act on the release, and
  // the join would not return.
  EXPECT_TRUE(platform::ReleaseSemaphore(gate));
  EXPECT_TRUE(platform::JoinThread(thread));
  EXPECT_TRUE(platform::CloseSemaphore(gate));
}

unsigned ReturnAtOnceProc(void*) { return 0; }

TEST(ThreadTest, FinishedThreadCannotBeSuspended) {
  platform::ThreadHandle thread = platform::BeginThread(ReturnAtOnceProc, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread ends on its own time; poll until the suspend call fails.
  uint32_t result = 0;
  // A suspend that succeeds caught the thread before its end, so it is undone at once: left
  // suspended, the thread could not finish and the poll could not succeed.
  for (uint64_t deadline = platform::MonotonicMs() + 10000; platform::MonotonicMs() < deadline;) {
    result = platform::SuspendThread(thread);
    if (result == platform::kThreadCallFailed) break;
    platform::ResumeThread(thread);
    SleepMs(5);
  }
  EXPECT_EQ(result, platform::kThreadCallFailed);
  // Unlike SuspendThread, ResumeThread on a finished thread reports a count of 0 and no failure.
  EXPECT_EQ(platform::ResumeThread(thread), 0u);
  EXPECT_TRUE(platform::JoinThread(thread));
}

// ---- Modules --------------------------------------------------------------------------

int FunctionInProgram() { return 1; }

// ModuleFolderOf and PinModuleOf take a data address, so the function pointer must be cast. It
// serves functions of this program and those found in a loaded module alike.
const void* AddressOf(int (*function)()) { return reinterpret_cast<const void*>(function); }

TEST(ModuleTest, LoadsAModuleBesideTheProgramAndCallsIt) {
  std::string folder = platform::ModuleFolderOf(AddressOf(FunctionInProgram));
  ASSERT_FALSE(folder.empty());
  // The folder ends in a separator, which is why paths in these tests are made by appending a file
  // name directly.
  char last = folder.back();
  EXPECT_TRUE(last == '/' || last == '\\') << folder;

  platform::ModuleHandle module = platform::OpenModule((folder + PLATFORM_TEST_MODULE).c_str());
  ASSERT_NE(module, nullptr) << folder << PLATFORM_TEST_MODULE;
  platform::Symbol symbol = platform::FindSymbol(module, "platform_test_answer");
  ASSERT_NE(symbol, nullptr);
  auto answer = reinterpret_cast<int (*)()>(symbol);
  EXPECT_EQ(answer(), 42);

  EXPECT_EQ(platform::ModuleFolderOf(AddressOf(answer)), folder);
  EXPECT_TRUE(platform::PinModuleOf(AddressOf(answer)));
  EXPECT_TRUE(platform::PinModuleOf(AddressOf(FunctionInProgram)));
}

TEST(ModuleTest, MissingModulesAndSymbolsAreNull) {
  std::string folder = platform::ModuleFolderOf(AddressOf(FunctionInProgram));
  platform::ModuleHandle module = platform::OpenModule((folder + PLATFORM_TEST_MODULE).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(platform::FindSymbol(module, "no_such_function"), nullptr);
  EXPECT_EQ(platform::FindSymbol(module, nullptr), nullptr);
  EXPECT_EQ(platform::FindSymbol(nullptr, "platform_test_answer"), nullptr);
  EXPECT_EQ(platform::OpenModule((folder + "no_such_module_xyz").c_str()), nullptr);
  EXPECT_EQ(platform::OpenModule(nullptr), nullptr);
  // An unknown folder is the empty string, so callers can test it with empty().
  EXPECT_EQ(platform::ModuleFolderOf(nullptr), "");
  EXPECT_FALSE(platform::PinModuleOf(nullptr));
}

// Each close drops one reference: the module stays usable while another is held.
TEST(ModuleTest, CloseDropsOneReference) {
  std::string path = platform::ModuleFolderOf(AddressOf(FunctionInProgram)) + PLATFORM_TEST_MODULE;
  platform::ModuleHandle first = platform::OpenModule(path.c_str());
  platform::ModuleHandle second = platform::OpenModule(path.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(platform::CloseModule(first));
  // Looked up after the first close, so the lookup and the call rest on the reference that
  // remains.
  auto answer = reinterpret_cast<int (*)()>(platform::FindSymbol(second, "platform_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(platform::CloseModule(second));
  EXPECT_FALSE(platform::CloseModule(nullptr));
}

// The module's folder names where the module lies, in a form the narrow file functions
// open (the plug-in reads its settings there at every login): also for a module loaded
// by a path relative to the folder current then, after the folder changed, and for a
// folder named in a script that the system's code page lacks.
TEST(ModuleTest, FolderOfAModuleNamesItsFolderWhateverItsPath) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  const char kSeparator = '\\';
#else
  const char kSeparator = '/';
#endif
  const fs::path temp = fs::temp_directory_path();
  const struct {
    fs::path folder;
    const char* copyName;
  } cases[] = {
      {temp / "zdr-relative-load", "zdr_relative_copy" PLATFORM_TEST_MODULE_SUFFIX},
      {temp / fs::u8path(u8"zdr-\u5e02\u573a"), "zdr_script_copy" PLATFORM_TEST_MODULE_SUFFIX},
  };
  const std::string program = platform::ModuleFolderOf(AddressOf(FunctionInProgram));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.u8string());
    fs::create_directories(c.folder);
    // The copy's name differs from the module's and between cases, so opening folder + copyName
    // below can succeed only if the case's own folder was reported.
    fs::copy_file(program + PLATFORM_TEST_MODULE, c.folder / c.copyName,
                  fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(c.folder);
    platform::ModuleHandle module =
        platform::OpenModule((std::string(".") + kSeparator + c.copyName).c_str());
    // Put back before the first ASSERT, which would return from the test. It also makes the
    // relative path useless from here on: the folder must be found without it.
    fs::current_path(before);
    ASSERT_NE(module, nullptr);
    auto answer = reinterpret_cast<int (*)()>(platform::FindSymbol(module, "platform_test_answer"));
    ASSERT_NE(answer, nullptr);
    auto zeroFilledEnd = reinterpret_cast<const void* (*)()>(
        platform::FindSymbol(module, "platform_test_zero_filled_end"));
    ASSERT_NE(zeroFilledEnd, nullptr);
    // Code, and zero-filled data that the loader maps apart from the file.
    for (const void* address : {AddressOf(answer), zeroFilledEnd()}) {
      const std::string folder = platform::ModuleFolderOf(address);
      // Opens the file instead of comparing text, so another spelling of the same folder passes as
      // long as the narrow file functions accept it.
      std::FILE* file = std::fopen((folder + c.copyName).c_str(), "rb");
      EXPECT_NE(file, nullptr) << "folder given: " << folder;
      if (file != nullptr) std::fclose(file);
    }
  }
}

// A module path relative to the current folder is made absolute in a form the loader
// opens, also when the current folder's name is not plain ASCII: one that the system's
// code page holds (an accented Latin letter), and one in another script.
TEST(ModuleTest, UserPathOfAModuleInTheCurrentFolderLoadsIt) {
  namespace fs = std::filesystem;
  const fs::path temp = fs::temp_directory_path();
  const fs::path folders[] = {temp / fs::u8path(u8"zdr-caf\u00e9"),
                              temp / fs::u8path(u8"zdr-\u5e02\u573a-user")};
  const std::string program = platform::ModuleFolderOf(AddressOf(FunctionInProgram));
  const std::string copyName = "zdr_user_path_copy" PLATFORM_TEST_MODULE_SUFFIX;
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.u8string());
    fs::create_directories(folder);
    fs::copy_file(program + PLATFORM_TEST_MODULE, folder / copyName,
                  fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    // Made while the folder is current but opened after the change back, so a path left relative
    // would not load.
    const std::string path = platform::UserModulePath(copyName);
    fs::current_path(before);
    platform::ModuleHandle module = platform::OpenModule(path.c_str());
    EXPECT_NE(module, nullptr) << "path given: " << path;
    EXPECT_EQ(platform::UserModulePath(path), path);  // absolute already
    // Windows does not delete the file of a loaded library, so the module is closed before the
    // folder is removed.
    platform::CloseModule(module);
    std::error_code error;
    fs::remove_all(folder, error);
  }
  // An empty path stays empty and does not become the current folder.
  EXPECT_EQ(platform::UserModulePath(""), "");
}

// On Windows a module loaded by its full path gets the libraries it needs from beside it,
// not the copies the program's folder holds (there the loader would look first).
TEST(ModuleTest, AModuleLoadedByItsFullPathUsesTheLibrariesBesideIt) {
#if !defined(_WIN32)
  GTEST_SKIP() << "on POSIX a library's RUNPATH says where its libraries are";
#else
  namespace fs = std::filesystem;
  const std::string program = platform::ModuleFolderOf(AddressOf(FunctionInProgram));
  // Lies below the program's folder, which holds its own copy of PLATFORM_TEST_MODULE: the one
  // that must not be picked.
  const fs::path folder = fs::path(program) / "zdr-dependent-module";
  fs::create_directories(folder);
  for (const char* file : {PLATFORM_TEST_MODULE, PLATFORM_TEST_DEPENDENT}) {
    fs::copy_file(program + file, folder / file, fs::copy_options::overwrite_existing);
  }
  std::string path = (folder / PLATFORM_TEST_DEPENDENT).string();
  std::string forward = path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  // Both separators are tried. The module is closed at the end of the round, so the second
  // spelling is loaded anew.
  for (const std::string& spelling : {path, forward}) {
    SCOPED_TRACE(spelling);
    platform::ModuleHandle module = platform::OpenModule(spelling.c_str());
    ASSERT_NE(module, nullptr);
    auto dependency = reinterpret_cast<const void* (*)()>(
        platform::FindSymbol(module, "platform_test_dependency"));
    ASSERT_NE(dependency, nullptr);
    // dependency() returns an address inside the library the loader chose. Appending "" gives the
    // expected folder the trailing separator that ModuleFolderOf's answer has.
    EXPECT_EQ(platform::ModuleFolderOf(dependency()), (folder / "").string());
    platform::CloseModule(module);
  }
  std::error_code error;
  fs::remove_all(folder, error);
#endif
}

// ---- Time -----------------------------------------------------------------------------

TEST(TimeTest, MonotonicClockAdvances) {
  uint64_t start = platform::MonotonicMs();
  SleepMs(100);
  uint64_t later = platform::MonotonicMs();
  // Allows 20 ms less than the sleep, for clocks that advance in coarse steps.
  EXPECT_GE(later, start + 80);
}

}  // namespace
