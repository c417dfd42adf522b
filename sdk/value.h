// One stored value: what a CUIData key holds, and how it reads as each other kind (the
// rules are in norvale/norvale_base.h; table cells, see cell.h, share the helpers at
// the end of this header).
//
// A Value is owned by one container storage; it is not safe for concurrent writes.
// Nested containers are held by reference: copying a Value that holds one costs one
// atomic increment.
#ifndef ZIDIDIRERA_SDK_VALUE_H_
#define ZIDIDIRERA_SDK_VALUE_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "norvale/norvale_base.h"

namespace norvale_detail {

// Reference handling of the shared storages, defined beside each container.
void DataAcquire(UIDataImpl* data) noexcept;
void DataRelease(UIDataImpl* data) noexcept;
void TableAcquire(TableImpl* table) noexcept;
void TableRelease(TableImpl* table) noexcept;

class Value {
 public:
  Value() noexcept : bits_{} {}
  explicit Value(const std::string& text) : kind_(NorvaleKind::kText), text_(text) {}
  // Numbers, bools and empties copy as their eight bytes, without a switch.
  Value(const Value& other) : kind_(other.kind_) {
    if (IsPlain(kind_)) {
      CopyBits(other);
    } else {
      CopyShared(other);
    }
  }
  Value(Value&& other) noexcept { MoveFrom(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (!IsPlain(kind_)) Reset();
  }

  static Value Integer(std::int64_t v) noexcept;
  static Value Double(double v) noexcept;
  static Value Bool(bool v) noexcept;
  // Shares `data` or `table` (null stands for an empty container).
  static Value SharedData(UIDataImpl* data) noexcept;
  static Value SharedTable(TableImpl* table) noexcept;
  // Takes over a reference the caller already holds.
  static Value AdoptData(UIDataImpl* data) noexcept;
  static Value AdoptTable(TableImpl* table) noexcept;
  static Value Json(const CJsonObject& json) noexcept;

  NorvaleKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::int64_t integer() const noexcept { return integer_; }
  double real() const noexcept { return double_; }
  bool boolean() const noexcept { return bool_; }
  UIDataImpl* data() const noexcept { return data_; }
  TableImpl* table() const noexcept { return table_; }
  const CJsonObject& json() const noexcept { return json_; }

  void SetInteger(std::int64_t v) noexcept {
    if (!IsPlain(kind_)) Reset();
    kind_ = NorvaleKind::kInteger;
    integer_ = v;
  }
  void SetDouble(double v) noexcept {
    if (!IsPlain(kind_)) Reset();
    kind_ = NorvaleKind::kDouble;
    double_ = v;
  }
  // Leaves the value empty and hands its nested CUIData reference to the caller, so
  // that a dying container can release its children without recursion.
  UIDataImpl* StealData() noexcept;
  void Reset() noexcept;

  std::string AsText() const;
  long AsLong() const noexcept;
  double AsDouble() const noexcept;
  bool AsBool() const noexcept;

 private:
  static bool IsPlain(NorvaleKind kind) noexcept {
    return kind == NorvaleKind::kEmpty || kind == NorvaleKind::kInteger ||
           kind == NorvaleKind::kDouble || kind == NorvaleKind::kBool;
  }
  void CopyBits(const Value& other) noexcept {
    std::memcpy(static_cast<void*>(&bits_), static_cast<const void*>(&other.bits_), sizeof bits_);
  }
  void CopyShared(const Value& other);
  void MoveFrom(Value& other) noexcept {
    kind_ = other.kind_;
    if (IsPlain(kind_)) {
      CopyBits(other);
    } else {
      MoveShared(other);
    }
  }
  void MoveShared(Value& other) noexcept;

  NorvaleKind kind_ = NorvaleKind::kEmpty;
  union {
    unsigned char bits_[8];  // the storage of the plain kinds
    std::int64_t integer_;
    double double_;
    bool bool_;
    UIDataImpl* data_;
    TableImpl* table_;
    std::string text_;
    CJsonObject json_;
  };
};

// Text to number, as the read rules say: the whole text or nothing (false).
bool ParseLong(const char* text, std::size_t size, long* out) noexcept;
bool ParseDouble(const char* text, std::size_t size, double* out) noexcept;
// Truncated toward zero; 0 for NaN and for values beyond long.
long DoubleToLong(double v) noexcept;
// The shortest decimal text that reads back as the same double.
std::string FormatDouble(double v);
std::string FormatInteger(std::int64_t v);

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_VALUE_H_
