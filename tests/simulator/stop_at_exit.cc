// Every test program of the simulated vendor ends its service thread before it exits:
// a process that exits while a thread of the library still runs races that thread's
// end against the library's teardown (under Wine it then dies of a segmentation fault
// now and then, after every test passed).
#include <gtest/gtest.h>

#include "simulator/tds_sim.h"

namespace simtest {
namespace {

class StopServiceAtExit : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_EQ(0, TdsSimControl("stop")); }
};

::testing::Environment* const kStopServiceAtExit =
    ::testing::AddGlobalTestEnvironment(new StopServiceAtExit);

}  // namespace
}  // namespace simtest
