#include "tap/recording_reader.h"

#include <cstdio>

namespace tap {
namespace {

struct TypeName {
  FrameType type;
  const char* name;
};
constexpr TypeName kNames[] = {
    {FrameType::kHeader, "header"},       {FrameType::kCreate, "create"},
    {FrameType::kRegister, "register"},   {FrameType::kLogin, "login"},
    {FrameType::kCodelist, "codelist"},   {FrameType::kSubscribe, "subscribe"},
    {FrameType::kTickStock, "tickstock"}, {FrameType::kFree, "free"},
    {FrameType::kPush, "push"},           {FrameType::kConnection, "connection"},
    {FrameType::kDrop, "drop"},           {FrameType::kEnd, "end"},
};

uint32_t ReadU32(const unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

const uint32_t* CrcTable() {
  static const struct Table {
    uint32_t entries[256];
    Table() : entries() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        entries[i] = c;
      }
    }
  } table;
  return table.entries;
}

void DecodeCall(FrameType type, CPayloadReader& in, Event& out) {
  switch (type) {
    case FrameType::kCreate: {
      out.result = in.I32();
      std::size_t size = 0;
      const unsigned char* bytes = in.Bytes(&size);
      out.bytes.assign(bytes, bytes + size);
      break;
    }
    case FrameType::kRegister:
      out.instance = in.I32();
      out.text1 = in.Text();
      out.text2 = in.Text();
      out.port = in.I32();
      out.result = in.I32();
      break;
    case FrameType::kLogin:
      out.instance = in.I32();
      out.text1 = in.Text();
      out.passwordLength = in.U32();
      out.resultNull = in.U8() != 0;
      out.result = in.I32();
      break;
    case FrameType::kCodelist:
      out.instance = in.I32();
      out.text1 = in.Text();
      out.countNull = in.U8() != 0;
      out.count = in.I32();
      out.text2 = in.Text(&out.text2Null);
      out.resultNull = out.text2Null;
      break;
    case FrameType::kSubscribe:
      out.instance = in.I32();
      out.mode1 = in.I32();
      out.mode2 = in.I32();
      out.text1 = in.Text();
      out.text2 = in.Text();
      out.result = in.I32();
      break;
    case FrameType::kTickStock: {
      out.instance = in.I32();
      out.text1 = in.Text();
      out.text2 = in.Text();
      out.countNull = in.U8() != 0;
      out.count = in.I32();
      out.resultNull = in.U8() != 0;
      std::size_t size = 0;
      const unsigned char* bytes = in.Bytes(&size);
      out.bytes.assign(bytes, bytes + size);
      break;
    }
    case FrameType::kFree:
      out.address = in.U64();
      out.result = in.I32();
      break;
    default:
      break;
  }
}

}  // namespace

const char* FrameTypeName(uint16_t type) {
  for (const TypeName& entry : kNames) {
    if (static_cast<uint16_t>(entry.type) == type) return entry.name;
  }
  return "unknown";
}

uint32_t Crc32(const void* data, std::size_t size, uint32_t crc) {
  const uint32_t* table = CrcTable();
  const auto* bytes = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void CPayloadWriter::Text(const char* text) {
  if (text == nullptr) {
    U32(kNullLength);
    return;
  }
  Bytes(text, std::strlen(text));
}

void CPayloadWriter::Bytes(const void* data, std::size_t size) {
  U32(static_cast<uint32_t>(size));
  if (size > 0) Raw(data, size);
}

bool CPayloadReader::Take(std::size_t size, const unsigned char** at) {
  if (!m_ok || size > m_size - m_at) {
    m_ok = false;
    return false;
  }
  *at = m_data + m_at;
  m_at += size;
  return true;
}

uint8_t CPayloadReader::U8() {
  const unsigned char* at = nullptr;
  return Take(1, &at) ? *at : 0;
}

uint16_t CPayloadReader::U16() {
  const unsigned char* at = nullptr;
  uint16_t value = 0;
  if (Take(2, &at)) std::memcpy(&value, at, 2);
  return value;
}

int32_t CPayloadReader::I32() { return static_cast<int32_t>(U32()); }

uint32_t CPayloadReader::U32() {
  const unsigned char* at = nullptr;
  return Take(4, &at) ? ReadU32(at) : 0;
}

int64_t CPayloadReader::I64() { return static_cast<int64_t>(U64()); }

uint64_t CPayloadReader::U64() {
  const unsigned char* at = nullptr;
  uint64_t value = 0;
  if (Take(8, &at)) std::memcpy(&value, at, 8);
  return value;
}

std::string CPayloadReader::Text(bool* isNull) {
  const uint32_t length = U32();
  if (isNull != nullptr) *isNull = length == kNullLength;
  if (length == kNullLength) return std::string();
  const unsigned char* at = nullptr;
  if (!Take(length, &at)) return std::string();
  return std::string(reinterpret_cast<const char*>(at), length);
}

const unsigned char* CPayloadReader::Bytes(std::size_t* size) {
  const uint32_t length = U32();
  const unsigned char* at = nullptr;
  *size = 0;
  if (!Take(length, &at)) return nullptr;
  *size = length;
  return at;
}

bool DecodeEvent(const Frame& frame, Event& out) {
  out = Event();
  out.type = frame.type;
  CPayloadReader in(frame.payload.data(), frame.payload.size());
  const auto type = static_cast<FrameType>(frame.type);
  switch (type) {
    case FrameType::kHeader:
      out.formatVersion = in.U16();
      out.pointerSize = in.U8();
      in.U8();
      out.startWallNs = in.I64();
      out.target = in.Text();
      out.tapVersion = in.Text();
      break;
    case FrameType::kPush: {
      out.instance = in.I32();
      out.count = in.I32();
      out.last = in.I64();
      std::size_t size = 0;
      const unsigned char* bytes = in.Bytes(&size);
      out.bytes.assign(bytes, bytes + size);
      break;
    }
    case FrameType::kConnection:
      break;
    case FrameType::kDrop:
      out.droppedFrames = in.U64();
      out.droppedRecords = in.U64();
      break;
    case FrameType::kEnd:
      out.endReason = in.U8();
      out.frames = in.U64();
      out.droppedFrames = in.U64();
      out.droppedRecords = in.U64();
      break;
    default:
      DecodeCall(type, in, out);
      break;
  }
  return in.Ok() && in.AtEnd();
}

bool CRecordingReader::Open(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    m_bytes.clear();
    m_at = 0;
    m_stop = Stop::kBadHeader;
    m_why = "cannot open " + path;
    return false;
  }
  unsigned char chunk[65536];
  std::size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  std::fclose(file);
  OpenBytes(std::move(bytes));
  return m_stop != Stop::kBadHeader;
}

void CRecordingReader::OpenBytes(std::vector<unsigned char> bytes) {
  m_bytes = std::move(bytes);
  m_sawEnd = false;
  m_stop = Stop::kNone;
  m_why.clear();
  m_at = 0;
  if (m_bytes.size() < sizeof kMagic || std::memcmp(m_bytes.data(), kMagic, sizeof kMagic) != 0) {
    m_stop = Stop::kBadHeader;
    m_why = "not a recording of the tap";
    return;
  }
  m_at = sizeof kMagic;
}

bool CRecordingReader::Next(Frame& out) {
  if (m_stop != Stop::kNone) return false;
  const std::size_t left = m_bytes.size() - m_at;
  if (left == 0) {
    m_stop = m_sawEnd ? Stop::kEnd : Stop::kCut;
    if (!m_sawEnd) m_why = "no closing frame: the recording was cut short";
    return false;
  }
  if (m_sawEnd) {
    m_stop = Stop::kCorrupt;
    m_why = "bytes after the closing frame";
    return false;
  }
  const unsigned char* at = m_bytes.data() + m_at;
  const uint32_t payload = left >= 4 ? ReadU32(at) : 0;
  if (left >= 4 && payload > kMaxPayload) {
    m_stop = Stop::kCorrupt;
    m_why = "a frame length out of range";
    return false;
  }
  const std::size_t whole = kFrameHeaderSize + payload + kFrameTrailerSize;
  if (left < kFrameHeaderSize || left < whole) {
    m_stop = Stop::kCut;
    m_why = "the last frame is not whole";
    return false;
  }
  if (Crc32(at, whole - kFrameTrailerSize) != ReadU32(at + whole - kFrameTrailerSize)) {
    // A torn write at the very end reads as a cut; elsewhere it is damage.
    m_stop = m_at + whole == m_bytes.size() ? Stop::kCut : Stop::kCorrupt;
    m_why = "a frame whose CRC does not match";
    return false;
  }
  uint16_t type;
  std::memcpy(&type, at + 4, 2);
  out.type = type;
  out.thread = ReadU32(at + 8);
  std::memcpy(&out.monoNs, at + 12, 8);
  std::memcpy(&out.wallNs, at + 20, 8);
  out.payload.assign(at + kFrameHeaderSize, at + kFrameHeaderSize + payload);
  m_at += whole;
  if (type == static_cast<uint16_t>(FrameType::kEnd)) m_sawEnd = true;
  return true;
}

std::string CRecordingReader::StopText() const {
  switch (m_stop) {
    case Stop::kNone:
      return "not read to the end";
    case Stop::kEnd:
      return "ends cleanly";
    case Stop::kBadHeader:
      return m_why;
    case Stop::kCut:
    case Stop::kCorrupt:
      return (m_stop == Stop::kCut ? "cut at byte " : "damaged at byte ") + std::to_string(m_at) +
             ": " + m_why;
  }
  return m_why;
}

}  // namespace tap
