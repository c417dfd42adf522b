#include "queue/section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/deadline.h"

namespace {

// The tests re-enter locks and release a hold in another function than took it, which
// the static lock analysis does not follow.
bool Enter(NamedLock& lock) NO_THREAD_SAFETY_ANALYSIS { return lock.Lock(); }
bool Leave(NamedLock& lock) NO_THREAD_SAFETY_ANALYSIS { return lock.Unlock(); }

// Expects another thread to get through `enterAndLeave` only after `release` gave up
// this thread's hold.
void ExpectHeldUntilReleased(const std::function<void()>& release,
                             const std::function<void()>& enterAndLeave) {
  std::atomic<bool> entered{false};
  std::thread other([&] {
    enterAndLeave();
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);
  release();
  testsupport::JoinWithin(other, 10000, "a thread waiting for the released lock");
  EXPECT_TRUE(entered);
}

TEST(SectionGuardTest, HoldsTheLockForItsLifetime) {
  SectionLock lock;
  auto guard = std::make_unique<SectionGuard>(lock);
  auto again = std::make_unique<SectionGuard>(&lock);  // re-entered by the holder
  ExpectHeldUntilReleased(
      [&] {
        again.reset();
        guard.reset();
      },
      [&] { SectionGuard inner(lock); });
}

TEST(SectionGuardTest, NullLockHoldsNothing) {
  SectionGuard guard(static_cast<SectionLock*>(nullptr));
}

// What the comments say of a hold, a debug build checks: a lock released or asserted
// held by a thread that does not hold it ends the process, saying so.
template <typename Lock>
void TakeAndKeep(Lock* lock) NO_THREAD_SAFETY_ANALYSIS {
  lock->Lock();
}
template <typename Lock>
bool TakeOnAnotherThread(Lock& lock) {
  std::thread(&TakeAndKeep<Lock>, &lock).join();
  return true;
}
template <typename Lock>
void UnlockUnheld(Lock& lock) NO_THREAD_SAFETY_ANALYSIS {
  lock.Unlock();
}

TEST(LockChecksTest, MisuseEndsADebugProcessWithItsReason) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void()> misuse;
    const char* says;
  } cases[] = {
      {"SectionLock released, never taken",
       [] {
         SectionLock lock;
         UnlockUnheld(lock);
       },
       "SectionLock not held by this thread"},
      {"SectionLock released, held by another thread",
       [] {
         SectionLock lock;
         if (TakeOnAnotherThread(lock)) UnlockUnheld(lock);
       },
       "SectionLock not held by this thread"},
      {"SectionLock asserted, held by another thread",
       [] {
         SectionLock lock;
         if (TakeOnAnotherThread(lock)) lock.AssertHeld();
       },
       "SectionLock not held by this thread"},
      {"FairSectionLock released, never taken",
       [] {
         FairSectionLock lock;
         UnlockUnheld(lock);
       },
       "FairSectionLock::Unlock by a thread that does not hold it"},
      {"FairSectionLock released, held by another thread",
       [] {
         FairSectionLock lock;
         if (TakeOnAnotherThread(lock)) UnlockUnheld(lock);
       },
       "FairSectionLock::Unlock by a thread that does not hold it"},
      {"FairSectionLock asserted, never taken",
       [] {
         FairSectionLock lock;
         lock.AssertHeld();
       },
       "FairSectionLock not held by this thread"},
  };
  for (const auto& c : cases) EXPECT_DEATH(c.misuse(), c.says) << c.name;
}

// Re-entered, which the static lock analysis does not follow.
void EnterTwiceAndCheck(SectionLock& section, FairSectionLock& fair) NO_THREAD_SAFETY_ANALYSIS {
  SectionGuard outer(section);
  SectionGuard inner(section);
  section.AssertHeld();
  FairSectionGuard fairOuter(fair);
  FairSectionGuard fairInner(fair);
  fair.AssertHeld();
}

TEST(LockChecksTest, TheHolderPassesItsChecksAlsoWhenItEntersAgain) {
  SectionLock section;
  FairSectionLock fair;
  EnterTwiceAndCheck(section, fair);
  // Released in full: another thread takes both at once.
  std::thread([&] {
    SectionGuard again(section);
    FairSectionGuard fairAgain(fair);
    section.AssertHeld();
    fair.AssertHeld();
  }).join();
}

TEST(NamedLockTest, NameRules) {
  const std::string kept254(254, 'n');
  const std::string cut255(255, 'n');
  const std::string long1000(1000, 'n');
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {nullptr, "bexil_lock"},        {"", ""},
      {"quotes", "quotes"},           {kept254.c_str(), kept254},
      {cut255.c_str(), "bexil_lock"}, {long1000.c_str(), "bexil_lock"},
  };
  for (const Case& c : cases) {
    NamedLock lock(false);
    EXPECT_TRUE(lock.Create(c.name));
    EXPECT_TRUE(lock.IsCreated());
    EXPECT_EQ(lock.GetName(), c.expected) << (c.name ? std::string(c.name).size() : 0);
  }
}

TEST(NamedLockTest, CreateNowUsesTheDefaultName) {
  NamedLock now(true);
  EXPECT_TRUE(now.IsCreated());
  EXPECT_STREQ(now.GetName(), "bexil_lock");
  NamedLock later(false);
  EXPECT_FALSE(later.IsCreated());
  EXPECT_STREQ(later.GetName(), "");
}

TEST(NamedLockTest, LocksUntilDestroyed) {
  NamedLock lock(true);
  ASSERT_TRUE(Enter(lock));
  ASSERT_TRUE(Enter(lock));  // re-entrant
  ASSERT_TRUE(Leave(lock));
  ExpectHeldUntilReleased([&] { Leave(lock); },
                          [&] {
                            Enter(lock);
                            Leave(lock);
                          });
  EXPECT_TRUE(lock.Destroy());
  EXPECT_FALSE(lock.IsCreated());
  EXPECT_TRUE(lock.Destroy());  // a second time does nothing
}

// Creating a held lock again renames it and keeps the lock working for its holder.
TEST(NamedLockTest, CreatingAgainOnlyRenames) {
  NamedLock lock(true);
  ASSERT_TRUE(Enter(lock));
  EXPECT_TRUE(lock.Create("renamed"));
  EXPECT_STREQ(lock.GetName(), "renamed");
  ExpectHeldUntilReleased([&] { Leave(lock); },
                          [&] {
                            Enter(lock);
                            Leave(lock);
                          });
}

}  // namespace
