// A snapshot whose building runs out of memory at any allocation still gives the
// vendor's records back, and leaves the plug-in answering the next request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/support/plugin_harness.h"
#include "tests/support/records.h"

// The address sanitizer keeps operator new and delete to itself: there the allocations
// cannot be made to fail, and the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define ZDR_ALLOCATIONS_CAN_FAIL 0
#else
#define ZDR_ALLOCATIONS_CAN_FAIL 1
#endif

namespace {

// The allocations of this thread fail from the Nth on while armed; 0: never.
thread_local long t_failFrom = 0;
thread_local long t_allocations = 0;

#if ZDR_ALLOCATIONS_CAN_FAIL
void* Allocate(std::size_t size) {
  if (t_failFrom > 0 && !testsupport::InsideFakeVendor() && ++t_allocations >= t_failFrom) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
#endif

}  // namespace

#if ZDR_ALLOCATIONS_CAN_FAIL
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using testsupport::FakeVendor;

TEST(SnapshotMemoryTest, RecordsAreReleasedWhereverMemoryRunsOut) {
  if (!ZDR_ALLOCATIONS_CAN_FAIL) GTEST_SKIP() << "allocations belong to the address sanitizer";
  FakeVendor& vendor = FakeVendor::Get();
  vendor.Install();
  std::vector<unsigned char> records;
  for (int i = 0; i < 3; ++i) {
    testsupport::AppendSnapshot(
        records, testsupport::MakeSnapshotValues("USHA", "60000" + std::to_string(i), i));
  }
  vendor.SetSnapshot("USHA", records, 3);
  testsupport::AttachRecordingHost();
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  CUIData login = testsupport::LoginMessage();
  plugin.OnHostMessage("src", login);

  CUIData request = testsupport::DatafeedMessage(zididirera::kReqTickSnapshot,
                                                 "600000:17,600001:17,600002:17", "c1");
  bool completed = false;
  long attempts = 0;
  for (long failFrom = 1; !completed && failFrom < 100000; ++failFrom) {
    ++attempts;
    const int answered = static_cast<int>(vendor.CallsOf(tds::kGetTickStock).size());
    const int freed = vendor.FreedCount();
    testsupport::RecordingHost::Get().Clear();
    t_allocations = 0;
    t_failFrom = failFrom;
    try {
      plugin.OnHostMessage("src", request);
    } catch (const std::bad_alloc&) {
    }
    t_failFrom = 0;
    completed = t_allocations < failFrom;  // ran to its end without a failure
    const int asked = static_cast<int>(vendor.CallsOf(tds::kGetTickStock).size()) - answered;
    EXPECT_EQ(vendor.FreedCount() - freed, asked) << "allocation " << failFrom;
  }
  ASSERT_TRUE(completed);
  EXPECT_GT(attempts, 3);  // fewer where the SDK is a module of its own (Windows)
  testsupport::RecordingHost::Get().Clear();
  plugin.OnHostMessage("src", request);
  EXPECT_EQ(testsupport::RecordingHost::Get().Responses().size(), 1u);
}

}  // namespace
