/*
 * Builds and reads the tagged byte cells that hold container keys and values, and converts between
 * text and numbers. Short text sits inside a cell; longer text goes to a counted LongText block
 * whose pointer the cell carries, marked by kLong. Copying a cell copies bytes and no count, so a
 * second holder must call Share, and each holder's reference ends with one Drop. Readers switch on
 * the kind and give zero, false or empty text where no conversion applies.
 */
#include "sdk/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "sdk/long_text.h"

namespace norvale_detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, an optional fraction and an optional exponent, with a digit somewhere in
// front of the exponent: what people write as a decimal number.
bool IsDecimalNumber(const char* p, const char* end) {
  int digits = 0;
  while (p != end && IsDigit(*p)) ++p, ++digits;
  if (p != end && *p == '.') {
    ++p;
    while (p != end && IsDigit(*p)) ++p, ++digits;
  }
  // Rejects "." and "e5", while "5." and ".5" both pass.
  if (digits == 0) return false;
  if (p == end) return true;
  if (*p != 'e' && *p != 'E') return false;
  ++p;
  if (p != end && (*p == '+' || *p == '-')) ++p;
  // An exponent needs a digit, so "1e" and "1e+" fail.
  if (p == end) return false;
  while (p != end && IsDigit(*p)) ++p;
  return p == end;
}

bool EqualsTrueIgnoringCase(const char* s, std::size_t size) {
  if (size != 4) return false;
  const char* lower = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

long DoubleToLong(double v) noexcept {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  const double low = static_cast<double>(std::numeric_limits<long>::min());  // exact
  // -low is 2^63 for a 64-bit long and exact as a double, whereas the largest long would round up
  // to it; hence >=. Values out of range give 0 and are not clamped.
  if (t < low || t >= -low) return 0;
  return static_cast<long>(t);
}

bool ParseLong(const char* text, std::size_t size, long* out) noexcept {
  const char* p = text;
  const char* end = text + size;
  // from_chars accepts a minus but no plus. The digit check keeps "+-5" from being read as -5.
  if (p != end && *p == '+') {
    ++p;
    if (p == end || !IsDigit(*p)) return false;
  }
  long v = 0;
  const std::from_chars_result r = std::from_chars(p, end, v);
  // Overflow and trailing characters, as in "12 ", both fail, leaving `out` untouched.
  if (r.ec != std::errc() || r.ptr != end) return false;
  *out = v;
  return true;
}

bool ParseDouble(const char* text, std::size_t size, double* out) noexcept {
  const char* p = text;
  const char* end = text + size;
  const bool plus = p != end && *p == '+';
  if (plus) ++p;
  // Only the syntax check skips the minus; from_chars still starts at p and sees it. After a plus
  // the minus stays in body, so "+-5" fails.
  const char* body = (!plus && p != end && *p == '-') ? p + 1 : p;
  // Keeps out "inf" and "nan", which from_chars would accept.
  if (!IsDecimalNumber(body, end)) return false;
  double v = 0;
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  *out = v;
  return true;
}

std::string FormatDouble(double v) {
  // to_chars writes the shortest text that reads back as the same double, at most 24 characters.
  char buf[40];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatInteger(std::int64_t v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

Key Key::Make(const char* text, std::size_t size) {
  Key key;
  std::memset(key.bytes_, 0, sizeof key.bytes_);
  if (size <= kInline) {
    key.bytes_[0] = static_cast<unsigned char>(size);
    if (size > 0) std::memcpy(key.bytes_ + 1, text, size);
    return key;
  }
  LongText* block = new LongText(text, size);
  key.bytes_[0] = kLong;
  // The block's count starts at one, and that reference is the key's own.
  std::memcpy(key.bytes_ + 8, &block, sizeof block);
  return key;
}

Value Value::Text(const char* text, std::size_t size) {
  Value value;
  value.bytes_[0] = static_cast<unsigned char>(NorvaleKind::kText);
  if (size <= kInline) {
    value.bytes_[1] = static_cast<unsigned char>(size);
    if (size > 0) std::memcpy(value.bytes_ + 2, text, size);
    return value;
  }
  LongText* block = new LongText(text, size);
  value.bytes_[1] = kLong;
  std::memcpy(value.bytes_ + kPayload, &block, sizeof block);
  return value;
}

Value Value::Integer(std::int64_t v) noexcept { return Make(NorvaleKind::kInteger, v); }

Value Value::Double(double v) noexcept { return Make(NorvaleKind::kDouble, v); }

Value Value::Bool(bool v) noexcept {
  return Make(NorvaleKind::kBool, static_cast<unsigned char>(v ? 1 : 0));
}

// Takes over a reference the caller already holds, without raising the count. A null pointer keeps
// the container kind.
Value Value::AdoptData(UIDataImpl* data) noexcept { return Make(NorvaleKind::kData, data); }

Value Value::AdoptTable(TableImpl* table) noexcept { return Make(NorvaleKind::kTable, table); }

Value Value::AdoptJson(JsonImpl* json) noexcept { return Make(NorvaleKind::kJson, json); }

void Value::Share() const noexcept {
  switch (kind()) {
    case NorvaleKind::kText:
      if (bytes_[1] == kLong) LongTextAcquire(long_text());
      break;
    case NorvaleKind::kData:
      DataAcquire(data());
      break;
    case NorvaleKind::kTable:
      TableAcquire(table());
      break;
    case NorvaleKind::kJson:
      JsonAcquire(json());
      break;
    default:
      break;
  }
}

// The cell's bytes stay as they were, so after the last reference goes its pointer dangles and
// must not be read or dropped again.
void Value::Drop() const noexcept {
  switch (kind()) {
    case NorvaleKind::kText:
      if (bytes_[1] == kLong) LongTextRelease(long_text());
      break;
    case NorvaleKind::kData:
      DataRelease(data());
      break;
    case NorvaleKind::kTable:
      TableRelease(table());
      break;
    case NorvaleKind::kJson:
      JsonRelease(json());
      break;
    default:
      break;
  }
}

// Long text gets a block of its own. Other cells are copied bytewise with Share, which would leave
// a container shared, so DeepCopier handles those kinds first.
Value Value::CloneText() const {
  if (kind() == NorvaleKind::kText && bytes_[1] == kLong) {
    return Text(text_data(), text_size());
  }
  Share();
  return *this;
}

std::string Value::AsText() const {
  switch (kind()) {
    case NorvaleKind::kText:
      return std::string(text_data(), text_size());
    case NorvaleKind::kInteger:
      return FormatInteger(integer());
    case NorvaleKind::kDouble:
      return FormatDouble(real());
    case NorvaleKind::kBool:
      return boolean() ? "1" : "0";
    default:
      return std::string();
  }
}

long Value::AsLong() const noexcept {
  long v = 0;
  switch (kind()) {
    case NorvaleKind::kInteger:
      return static_cast<long>(integer());  // only int and long setters store integers
    case NorvaleKind::kText:
      // The whole text must be an integer: "3.7" gives 0, though a stored double 3.7 gives 3.
      return ParseLong(text_data(), text_size(), &v) ? v : 0;
    case NorvaleKind::kDouble:
      return DoubleToLong(real());
    case NorvaleKind::kBool:
      return boolean() ? 1 : 0;
    default:
      return 0;
  }
}

double Value::AsDouble() const noexcept {
  double v = 0;
  switch (kind()) {
    case NorvaleKind::kInteger:
      // Magnitudes above 2^53 may be rounded.
      return static_cast<double>(integer());
    case NorvaleKind::kText:
      return ParseDouble(text_data(), text_size(), &v) ? v : 0.0;
    case NorvaleKind::kDouble:
      return real();
    case NorvaleKind::kBool:
      return boolean() ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

bool Value::AsBool() const noexcept {
  switch (kind()) {
    case NorvaleKind::kBool:
      return boolean();
    case NorvaleKind::kInteger:
      return integer() != 0;
    case NorvaleKind::kDouble:
      // NaN counts as true, negative zero as false.
      return real() != 0.0;
    case NorvaleKind::kText: {
      const std::size_t size = text_size();
      // Text "2" is false, although the integer 2 is true.
      return (size == 1 && text_data()[0] == '1') || EqualsTrueIgnoringCase(text_data(), size);
    }
    default:
      return false;
  }
}

}  // namespace norvale_detail
