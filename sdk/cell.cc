/*
 * Reads and writes a cell's sixteen bytes according to its kind byte and size byte. Text of up to
 * 14 bytes is copied into the cell, and longer text goes into a heap block whose pointer takes the
 * value bytes. The readers switch on the kind, copy numbers out with memcpy because the storage is
 * plain bytes, and reach text of either form through text_data and text_size.
 */
#include "sdk/cell.h"

#include "sdk/json_text.h"
#include "sdk/long_text.h"
#include "sdk/value.h"

namespace norvale_detail {

// Meaningful only while HasLongText() is true; otherwise these eight bytes hold a number or part
// of an inline text.
LongText* Cell::long_text() const noexcept {
  LongText* text = nullptr;
  std::memcpy(&text, bytes_ + kValueByte, sizeof text);
  return text;
}

void Cell::ReleaseText() const noexcept { LongTextRelease(long_text()); }

void Cell::SetText(const char* text, std::size_t size) {
  if (size <= kInlineText) {
    Clear();
    bytes_[kKindByte] = static_cast<unsigned char>(NorvaleKind::kText);
    // For "abc" the size byte is 3 and bytes 2 to 4 hold the letters; 14 characters fill the cell
    // to its last byte, with no terminator.
    bytes_[kSizeByte] = static_cast<unsigned char>(size);
    if (size > 0) std::memcpy(bytes_ + kTextByte, text, size);
    return;
  }
  LongText* block = new LongText(text, size);  // before Clear: `text` may be ours
  Clear();
  bytes_[kKindByte] = static_cast<unsigned char>(NorvaleKind::kText);
  // An inline length is at most 14, so 0xFF cannot be mistaken for one.
  bytes_[kSizeByte] = kLong;
  std::memcpy(bytes_ + kValueByte, &block, sizeof block);
}

void Cell::AcquireText() const noexcept { LongTextAcquire(long_text()); }

void Cell::UnshareText() {
  if (!HasLongText()) return;
  const std::string& text = long_text()->value;
  // Copied before the release, since `text` refers into the old block; if the allocation throws,
  // the cell still holds its old reference.
  LongText* block = new LongText(text.data(), text.size());
  ReleaseText();
  std::memcpy(bytes_ + kValueByte, &block, sizeof block);
}

const char* Cell::text_data() const noexcept {
  if (HasLongText()) return long_text()->value.data();
  return reinterpret_cast<const char*>(bytes_ + kTextByte);
}

std::size_t Cell::text_size() const noexcept {
  return HasLongText() ? long_text()->value.size() : bytes_[kSizeByte];
}

std::string Cell::AsText() const {
  std::int64_t integer = 0;
  double real = 0;
  switch (kind()) {
    case NorvaleKind::kText:
      return std::string(text_data(), text_size());
    case NorvaleKind::kInteger:
      std::memcpy(&integer, bytes_ + kValueByte, sizeof integer);
      return FormatInteger(integer);
    case NorvaleKind::kDouble:
      std::memcpy(&real, bytes_ + kValueByte, sizeof real);
      return FormatDouble(real);
    default:
      return std::string();
  }
}

long Cell::AsLong() const noexcept {
  std::int64_t integer = 0;
  double real = 0;
  long parsed = 0;
  switch (kind()) {
    case NorvaleKind::kText:
      // Text that does not parse reads as 0, just as an empty cell does.
      return ParseLong(text_data(), text_size(), &parsed) ? parsed : 0;
    case NorvaleKind::kInteger:
      std::memcpy(&integer, bytes_ + kValueByte, sizeof integer);
      return static_cast<long>(integer);  // only the int setter stores integers
    case NorvaleKind::kDouble:
      std::memcpy(&real, bytes_ + kValueByte, sizeof real);
      return DoubleToLong(real);
    default:
      return 0;
  }
}

double Cell::AsDouble() const noexcept {
  std::int64_t integer = 0;
  double real = 0;
  switch (kind()) {
    case NorvaleKind::kText:
      return ParseDouble(text_data(), text_size(), &real) ? real : 0.0;
    case NorvaleKind::kInteger:
      std::memcpy(&integer, bytes_ + kValueByte, sizeof integer);
      return static_cast<double>(integer);
    case NorvaleKind::kDouble:
      std::memcpy(&real, bytes_ + kValueByte, sizeof real);
      return real;
    default:
      return 0.0;
  }
}

void Cell::AppendJson(std::string* out) const {
  std::int64_t integer = 0;
  double real = 0;
  switch (kind()) {
    case NorvaleKind::kText:
      return AppendJsonString(text_data(), text_size(), out);
    case NorvaleKind::kInteger:
      std::memcpy(&integer, bytes_ + kValueByte, sizeof integer);
      return AppendJsonNumber(integer, out);
    case NorvaleKind::kDouble:
      std::memcpy(&real, bytes_ + kValueByte, sizeof real);
      return AppendJsonNumber(real, out);
    // A cell with no value becomes null, while a text of size zero still goes through
    // AppendJsonString.
    default:
      *out += "null";
      return;
  }
}

}  // namespace norvale_detail
