/*
 * Runs the given operation from the destructor of a function-local static, built on the first
 * call; later calls change nothing.
 */
#include "simulator/lifetime.h"

namespace tdssim {
namespace {

class CStopAtUnload {
 public:
  explicit CStopAtUnload(void (*stop)()) : m_stop(stop) {}
  ~CStopAtUnload() { m_stop(); }
  CStopAtUnload(const CStopAtUnload&) = delete;
  CStopAtUnload& operator=(const CStopAtUnload&) = delete;

 private:
  void (*m_stop)();
};

}  // namespace

void ArrangeServiceShutdown(void (*stop)()) { static CStopAtUnload guard(stop); }

}  // namespace tdssim
