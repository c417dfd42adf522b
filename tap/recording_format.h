// The recording format of the tap: what a vendor library did in one process, as frames.
//
// A file opens with the 8 bytes kMagic, then frames, each
//
//   u32 payload length | u16 type | u16 0 | u32 thread | i64 monotonic ns | i64 wall ns
//   | payload | u32 CRC-32 of everything before it in the frame
//
// little-endian. The monotonic time counts from the session's start (the first
// TdsCreateInstance through the tap), the wall time from 1970 in UTC; the thread is a
// small number the tap gives each thread in the order it first sees them. The CRC makes
// a torn last frame (a process killed mid-write) detectable: a reader stops at the last
// whole frame.
//
// The first frame is kHeader; a recording that ends cleanly ends with kEnd. Payloads,
// field by field (i32 and so on are little-endian; "text" is a u32 length, or
// kNullLength for a null pointer, then its bytes without a NUL; "bytes" is a u32 length
// then the bytes):
//   kHeader      u16 format version, u8 pointer size, u8 0, i64 start wall ns,
//                text target, text tap version
//   kCreate      i32 result, bytes the VendorInitRecord as handed in
//   kRegister    i32 instance, text group, text host, i32 port, i32 result
//   kLogin       i32 instance, text account, u32 password length (kNullLength: null;
//                the password itself is never written), u8 result null, i32 status
//   kCodelist    i32 instance, text market, u8 count null, i32 count, text result
//   kSubscribe   i32 instance, i32 mode1, i32 mode2, text market, text codes, i32 result
//   kTickStock   i32 instance, text market, text codes, u8 count null, i32 count,
//                u8 result null, bytes the records (count x 577)
//   kFree        u64 address, i32 result
//   kPush        i32 first argument, i32 count, i64 last argument, bytes the records
//                (count x 277)
//   kConnection  nothing
//   kDrop        u64 frames, u64 records: lost since the last kDrop, the buffer full
//   kEnd         u8 reason (EndReason), u64 frames written, u64 frames dropped,
//                u64 records dropped
//
// Pure declarations and inline helpers; safe on any thread.
#ifndef ZIDIDIRERA_TAP_RECORDING_FORMAT_H_
#define ZIDIDIRERA_TAP_RECORDING_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tap {

inline constexpr char kMagic[8] = {'T', 'D', 'S', 'R', 'E', 'C', '\n', '\x1a'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 28;
inline constexpr std::size_t kFrameTrailerSize = 4;
inline constexpr uint32_t kNullLength = 0xFFFFFFFFu;
// A frame larger than this is not read: no real call needs it, and a reader must not
// allocate whatever a corrupt length says.
inline constexpr uint32_t kMaxPayload = 256u * 1024 * 1024;

enum class FrameType : uint16_t {
  kHeader = 1,
  kCreate = 2,
  kRegister = 3,
  kLogin = 4,
  kCodelist = 5,
  kSubscribe = 6,
  kTickStock = 7,
  kFree = 8,
  kPush = 9,
  kConnection = 10,
  kDrop = 11,
  kEnd = 12,
};

enum class EndReason : uint8_t { kClosed = 0, kSizeLimit = 1 };

// The name of a frame type ("push"), or "unknown".
const char* FrameTypeName(uint16_t type);

// CRC-32 (IEEE 802.3, reflected), continued from `crc` (0 to start).
uint32_t Crc32(const void* data, std::size_t size, uint32_t crc = 0);

inline void PutU32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, 4); }
inline void PutU16(unsigned char* at, uint16_t value) { std::memcpy(at, &value, 2); }
inline void PutI64(unsigned char* at, int64_t value) { std::memcpy(at, &value, 8); }

// Writes a frame header at `at` (kFrameHeaderSize bytes).
inline void PutFrameHeader(unsigned char* at, uint32_t payloadSize, FrameType type, uint32_t thread,
                           int64_t monoNs, int64_t wallNs) {
  PutU32(at, payloadSize);
  PutU16(at + 4, static_cast<uint16_t>(type));
  PutU16(at + 6, 0);
  PutU32(at + 8, thread);
  PutI64(at + 12, monoNs);
  PutI64(at + 20, wallNs);
}

// Builds a payload field by field, into memory of its own (for the calls, which are not
// on the vendor's push thread).
class CPayloadWriter {
 public:
  void U8(uint8_t value) { m_bytes.push_back(value); }
  void I32(int32_t value) { Raw(&value, 4); }
  void U32(uint32_t value) { Raw(&value, 4); }
  void U16(uint16_t value) { Raw(&value, 2); }
  void I64(int64_t value) { Raw(&value, 8); }
  void U64(uint64_t value) { Raw(&value, 8); }
  void Text(const char* text);  // null is written as null
  void Text(const std::string& text) { Bytes(text.data(), text.size()); }
  void Bytes(const void* data, std::size_t size);
  std::vector<unsigned char>& Data() { return m_bytes; }

 private:
  void Raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  }
  std::vector<unsigned char> m_bytes;
};

// Reads a payload field by field, never past its end: a field that does not fit sets
// the reader failed and reads as zero or empty.
class CPayloadReader {
 public:
  CPayloadReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
  uint8_t U8();
  uint16_t U16();
  int32_t I32();
  uint32_t U32();
  int64_t I64();
  uint64_t U64();
  // A text; `isNull` (when given) tells a null one from an empty one.
  std::string Text(bool* isNull = nullptr);
  // The bytes of a "bytes" field, in place; size in `size`.
  const unsigned char* Bytes(std::size_t* size);
  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_at == m_size; }

 private:
  bool Take(std::size_t size, const unsigned char** at);
  const unsigned char* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
  bool m_ok = true;
};

}  // namespace tap

#endif  // ZIDIDIRERA_TAP_RECORDING_FORMAT_H_
