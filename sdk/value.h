// What a CUIData storage holds per key: the key (Key) and its value (Value), and how a
// value reads as each other kind (the rules are in norvale/norvale_base.h; table
// cells, see cell.h, share the helpers at the end of this header).
//
// Both are trivially copyable bytes, so that a storage copies and moves its entries
// with memcpy. Text of up to 15 bytes (keys) or 30 bytes (values) sits inline; longer
// text is a shared LongText, and nested containers are shared storages. Whoever holds
// the bytes owns those references: Share makes a byte copy an owner too, Drop lets go.
// Not safe for concurrent writes; shared parts are shared safely between threads.
#ifndef ZIDIDIRERA_SDK_VALUE_H_
#define ZIDIDIRERA_SDK_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "norvale/norvale_base.h"
#include "sdk/long_text.h"

namespace norvale_detail {

// Reference handling of the shared storages, defined beside each container.
void DataAcquire(UIDataImpl* data) noexcept;
void DataRelease(UIDataImpl* data) noexcept;
void TableAcquire(TableImpl* table) noexcept;
void TableRelease(TableImpl* table) noexcept;
void JsonAcquire(JsonImpl* json) noexcept;
void JsonRelease(JsonImpl* json) noexcept;
// Compact JSON text of a value; "null" for null.
const std::string& JsonText(const JsonImpl* json) noexcept;
// New storage with one reference holding the same text (null stays null).
JsonImpl* JsonClone(const JsonImpl* json);

// Sixteen bytes: byte 0 is the size, or kLong with the LongText pointer at byte 8.
class Key {
 public:
  static Key Make(const char* text, std::size_t size);

  const char* data() const noexcept {
    return IsLong() ? long_text()->value.data() : reinterpret_cast<const char*>(bytes_ + 1);
  }
  std::size_t size() const noexcept { return IsLong() ? long_text()->value.size() : bytes_[0]; }
  void Share() const noexcept {
    if (IsLong()) LongTextAcquire(long_text());
  }
  void Drop() const noexcept {
    if (IsLong()) LongTextRelease(long_text());
  }
  // A copy that shares nothing with this key.
  Key Clone() const { return Make(data(), size()); }
  // Whether Share and Drop have anything to count.
  bool HoldsReference() const noexcept { return IsLong(); }

 private:
  static constexpr std::size_t kInline = 15;
  static constexpr unsigned char kLong = 0xFF;
  bool IsLong() const noexcept { return bytes_[0] == kLong; }
  LongText* long_text() const noexcept {
    LongText* text = nullptr;
    std::memcpy(&text, bytes_ + 8, sizeof text);
    return text;
  }

  alignas(8) unsigned char bytes_[16];
};

// Thirty-two bytes: byte 0 the kind; for text, byte 1 the size and the text from byte
// 2, or kLong and the LongText pointer at byte 8; any other kind has its number or
// storage pointer at byte 8 (a null pointer stands for an empty nested container).
class Value {
 public:
  static Value Text(const char* text, std::size_t size);
  static Value Integer(std::int64_t v) noexcept;
  static Value Double(double v) noexcept;
  static Value Bool(bool v) noexcept;
  // These take over a reference the caller holds.
  static Value AdoptData(UIDataImpl* data) noexcept;
  static Value AdoptTable(TableImpl* table) noexcept;
  static Value AdoptJson(JsonImpl* json) noexcept;

  NorvaleKind kind() const noexcept { return static_cast<NorvaleKind>(bytes_[0]); }
  const char* text_data() const noexcept {
    if (kind() != NorvaleKind::kText) return "";
    return bytes_[1] == kLong ? long_text()->value.data()
                              : reinterpret_cast<const char*>(bytes_ + 2);
  }
  std::size_t text_size() const noexcept {
    if (kind() != NorvaleKind::kText) return 0;
    return bytes_[1] == kLong ? long_text()->value.size() : bytes_[1];
  }
  std::int64_t integer() const noexcept { return Load<std::int64_t>(); }
  double real() const noexcept { return Load<double>(); }
  bool boolean() const noexcept { return bytes_[kPayload] != 0; }
  UIDataImpl* data() const noexcept { return Load<UIDataImpl*>(); }
  TableImpl* table() const noexcept { return Load<TableImpl*>(); }
  JsonImpl* json() const noexcept { return Load<JsonImpl*>(); }

  // Whether Share and Drop have anything to count.
  bool HoldsReference() const noexcept {
    switch (kind()) {
      case NorvaleKind::kText:
        return bytes_[1] == kLong;
      case NorvaleKind::kData:
      case NorvaleKind::kTable:
      case NorvaleKind::kJson:
        return Load<const void*>() != nullptr;
      default:
        return false;
    }
  }
  void Share() const noexcept;
  // Lets go of what the value references, a nested CUIData included.
  void Drop() const noexcept;
  // The same value with text of its own; nested containers stay shared.
  Value CloneText() const;

  std::string AsText() const;
  long AsLong() const noexcept;
  double AsDouble() const noexcept;
  bool AsBool() const noexcept;

 private:
  static constexpr std::size_t kPayload = 8;
  static constexpr std::size_t kInline = 30;
  static constexpr unsigned char kLong = 0xFF;

  template <typename T>
  T Load() const noexcept {
    T v;
    std::memcpy(static_cast<void*>(&v), bytes_ + kPayload, sizeof v);
    return v;
  }
  template <typename T>
  static Value Make(NorvaleKind kind, T v) noexcept {
    Value value;
    value.bytes_[0] = static_cast<unsigned char>(kind);
    std::memcpy(value.bytes_ + kPayload, static_cast<const void*>(&v), sizeof v);
    return value;
  }
  LongText* long_text() const noexcept { return Load<LongText*>(); }

  alignas(8) unsigned char bytes_[32] = {};
};

static_assert(sizeof(Key) == 16 && sizeof(Value) == 32, "entries are 48 bytes");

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
