// Text too long to sit inside a cell, key or value: one immutable block, shared by
// every copy that holds it and freed by the last.
//
// Safe for concurrent use: the block never changes, and its count is atomic.
#ifndef ZIDIDIRERA_SDK_LONG_TEXT_H_
#define ZIDIDIRERA_SDK_LONG_TEXT_H_

#include <cstddef>
#include <string>

#include "sdk/ref_count.h"

namespace norvale_detail {

struct LongText {
  LongText(const char* text, std::size_t size) : value(text, size) {}
  RefCount refs;
  const std::string value;
};

inline void LongTextAcquire(LongText* text) noexcept { text->refs.Acquire(); }

inline void LongTextRelease(LongText* text) noexcept {
  if (text->refs.Release()) delete text;
}

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_LONG_TEXT_H_
