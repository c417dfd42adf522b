#include "sdk/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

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
  if (digits == 0) return false;
  if (p == end) return true;
  if (*p != 'e' && *p != 'E') return false;
  ++p;
  if (p != end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return false;
  while (p != end && IsDigit(*p)) ++p;
  return p == end;
}

bool EqualsTrueIgnoringCase(const std::string& s) {
  if (s.size() != 4) return false;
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
  if (t < low || t >= -low) return 0;
  return static_cast<long>(t);
}

bool ParseLong(const char* text, std::size_t size, long* out) noexcept {
  const char* p = text;
  const char* end = text + size;
  if (p != end && *p == '+') {
    ++p;
    if (p == end || !IsDigit(*p)) return false;
  }
  long v = 0;
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  *out = v;
  return true;
}

bool ParseDouble(const char* text, std::size_t size, double* out) noexcept {
  const char* p = text;
  const char* end = text + size;
  const bool plus = p != end && *p == '+';
  if (plus) ++p;
  const char* body = (!plus && p != end && *p == '-') ? p + 1 : p;
  if (!IsDecimalNumber(body, end)) return false;
  double v = 0;
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  *out = v;
  return true;
}

std::string FormatDouble(double v) {
  char buf[40];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatInteger(std::int64_t v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void Value::CopyShared(const Value& other) {
  switch (kind_) {
    case NorvaleKind::kText:
      new (&text_) std::string(other.text_);
      break;
    case NorvaleKind::kJson:
      new (&json_) CJsonObject(other.json_);
      break;
    case NorvaleKind::kData:
      data_ = other.data_;
      DataAcquire(data_);
      break;
    case NorvaleKind::kTable:
      table_ = other.table_;
      TableAcquire(table_);
      break;
    default:
      break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    Reset();
    MoveFrom(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // `other` may live inside what this value is about to release.
    Value taken(std::move(other));
    Reset();
    MoveFrom(taken);
  }
  return *this;
}

void Value::MoveShared(Value& other) noexcept {
  switch (kind_) {
    case NorvaleKind::kText:
      new (&text_) std::string(std::move(other.text_));
      other.Reset();
      break;
    case NorvaleKind::kJson:
      new (&json_) CJsonObject(std::move(other.json_));
      other.Reset();
      break;
    case NorvaleKind::kData:
      data_ = other.data_;
      other.kind_ = NorvaleKind::kEmpty;
      break;
    case NorvaleKind::kTable:
      table_ = other.table_;
      other.kind_ = NorvaleKind::kEmpty;
      break;
    default:
      break;
  }
}

void Value::Reset() noexcept {
  const NorvaleKind kind = kind_;
  kind_ = NorvaleKind::kEmpty;
  switch (kind) {
    case NorvaleKind::kText:
      text_.~basic_string();
      break;
    case NorvaleKind::kJson:
      json_.~CJsonObject();
      break;
    case NorvaleKind::kData:
      DataRelease(data_);
      break;
    case NorvaleKind::kTable:
      TableRelease(table_);
      break;
    default:
      break;
  }
}

Value Value::Integer(std::int64_t v) noexcept {
  Value value;
  value.SetInteger(v);
  return value;
}

Value Value::Double(double v) noexcept {
  Value value;
  value.SetDouble(v);
  return value;
}

Value Value::Bool(bool v) noexcept {
  Value value;
  value.kind_ = NorvaleKind::kBool;
  value.bool_ = v;
  return value;
}

Value Value::SharedData(UIDataImpl* data) noexcept {
  DataAcquire(data);
  return AdoptData(data);
}

Value Value::SharedTable(TableImpl* table) noexcept {
  TableAcquire(table);
  return AdoptTable(table);
}

Value Value::AdoptData(UIDataImpl* data) noexcept {
  Value value;
  value.kind_ = NorvaleKind::kData;
  value.data_ = data;
  return value;
}

Value Value::AdoptTable(TableImpl* table) noexcept {
  Value value;
  value.kind_ = NorvaleKind::kTable;
  value.table_ = table;
  return value;
}

Value Value::Json(const CJsonObject& json) noexcept {
  Value value;
  new (&value.json_) CJsonObject(json);
  value.kind_ = NorvaleKind::kJson;
  return value;
}

UIDataImpl* Value::StealData() noexcept {
  if (kind_ != NorvaleKind::kData) return nullptr;
  kind_ = NorvaleKind::kEmpty;
  return data_;
}

std::string Value::AsText() const {
  switch (kind_) {
    case NorvaleKind::kText:
      return text_;
    case NorvaleKind::kInteger:
      return FormatInteger(integer_);
    case NorvaleKind::kDouble:
      return FormatDouble(double_);
    case NorvaleKind::kBool:
      return bool_ ? "1" : "0";
    default:
      return std::string();
  }
}

long Value::AsLong() const noexcept {
  long v = 0;
  switch (kind_) {
    case NorvaleKind::kInteger:
      return static_cast<long>(integer_);  // only int and long setters store integers
    case NorvaleKind::kText:
      return ParseLong(text_.data(), text_.size(), &v) ? v : 0;
    case NorvaleKind::kDouble:
      return DoubleToLong(double_);
    case NorvaleKind::kBool:
      return bool_ ? 1 : 0;
    default:
      return 0;
  }
}

double Value::AsDouble() const noexcept {
  double v = 0;
  switch (kind_) {
    case NorvaleKind::kInteger:
      return static_cast<double>(integer_);
    case NorvaleKind::kText:
      return ParseDouble(text_.data(), text_.size(), &v) ? v : 0.0;
    case NorvaleKind::kDouble:
      return double_;
    case NorvaleKind::kBool:
      return bool_ ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

bool Value::AsBool() const noexcept {
  switch (kind_) {
    case NorvaleKind::kBool:
      return bool_;
    case NorvaleKind::kInteger:
      return integer_ != 0;
    case NorvaleKind::kDouble:
      return double_ != 0.0;
    case NorvaleKind::kText:
      return text_ == "1" || EqualsTrueIgnoringCase(text_);
    default:
      return false;
  }
}

}  // namespace norvale_detail
