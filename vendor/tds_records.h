// Byte layouts of the vendor's snapshot and push records, and the bounded readers and
// writers that access them in place. Integers are signed 32-bit and doubles IEEE 754
// 64-bit, little-endian; texts are NUL-terminated within their field and are never
// read past it.
#ifndef ZIDIDIRERA_VENDOR_TDS_RECORDS_H_
#define ZIDIDIRERA_VENDOR_TDS_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tds {

// A text field: offset and size in bytes.
struct TextField {
  std::size_t offset;
  std::size_t size;
};

// TickSnapshotRecord, 577 bytes, answered by TdsGetTickStock.
namespace snapshot {
inline constexpr std::size_t kSize = 577;
inline constexpr TextField kMarket{0, 5};
inline constexpr TextField kCode{5, 16};
inline constexpr TextField kText55{21, 44};
inline constexpr std::size_t kInt1 = 65;     // field "1"
inline constexpr std::size_t kDouble6 = 69;  // fields "6", "7", "8", "9", "10" follow
inline constexpr std::size_t kDouble7 = 77;
inline constexpr std::size_t kDouble8 = 85;
inline constexpr std::size_t kDouble9 = 93;
inline constexpr std::size_t kDouble10 = 101;
inline constexpr std::size_t kSide1Prices = 129;   // double[10]
inline constexpr std::size_t kSide1Volumes = 209;  // int32[10]
inline constexpr std::size_t kSide2Prices = 289;   // double[10]
inline constexpr std::size_t kSide2Volumes = 369;  // int32[10]
inline constexpr std::size_t kDouble69 = 473;
inline constexpr std::size_t kDouble70 = 481;
}  // namespace snapshot

// PushQuoteRecord, 277 bytes, handed to the push callback.
namespace push {
inline constexpr std::size_t kSize = 277;
inline constexpr TextField kMarket{0, 5};
inline constexpr TextField kCode{5, 20};
inline constexpr std::size_t kInt1 = 25;
inline constexpr std::size_t kDouble10 = 29;
inline constexpr std::size_t kSide1Prices = 37;
inline constexpr std::size_t kSide1Volumes = 117;
inline constexpr std::size_t kSide2Prices = 157;
inline constexpr std::size_t kSide2Volumes = 237;
}  // namespace push

inline constexpr int kDepthLevels = 10;

inline int32_t ReadInt32(const unsigned char* record, std::size_t offset) {
  int32_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

inline double ReadDouble(const unsigned char* record, std::size_t offset) {
  double value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The text of a field up to its first NUL, or the whole field when it has none.
inline std::size_t TextLength(const unsigned char* record, TextField field) {
  const void* nul = std::memchr(record + field.offset, 0, field.size);
  return nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                        (record + field.offset))
             : field.size;
}

inline std::string ReadText(const unsigned char* record, TextField field) {
  return std::string(reinterpret_cast<const char*>(record + field.offset),
                     TextLength(record, field));
}

inline void WriteInt32(unsigned char* record, std::size_t offset, int32_t value) {
  std::memcpy(record + offset, &value, sizeof value);
}

inline void WriteDouble(unsigned char* record, std::size_t offset, double value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// Writes `text` NUL-padded into the field, cut so that a NUL always ends it.
inline void WriteText(unsigned char* record, TextField field, const std::string& text) {
  std::memset(record + field.offset, 0, field.size);
  std::memcpy(record + field.offset, text.data(),
              text.size() < field.size ? text.size() : field.size - 1);
}

}  // namespace tds

#endif  // ZIDIDIRERA_VENDOR_TDS_RECORDS_H_
