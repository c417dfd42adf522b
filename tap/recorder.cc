#include "tap/recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "vendor/tds_records.h"

namespace tap {
namespace {

constexpr auto kWriterTick = std::chrono::milliseconds(10);
constexpr std::size_t kMinRingBytes = 4096;
constexpr std::size_t kPushFixed = 4 + 4 + 8 + 4;  // first, count, last, bytes length
constexpr std::size_t kDropPayload = 16;
constexpr std::size_t kEndPayload = 1 + 8 + 8 + 8;
constexpr std::size_t kEndFrame = kFrameHeaderSize + kEndPayload + kFrameTrailerSize;

std::atomic<uint32_t> g_lastThread{0};

}  // namespace

CRecorder::~CRecorder() {
  if (m_writer.joinable()) Stop();
}

int64_t CRecorder::MonoNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              m_start)
      .count();
}

int64_t CRecorder::WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint32_t CRecorder::ThreadNumber() {
  thread_local uint32_t number = 0;
  if (number == 0) number = ++g_lastThread;
  return number;
}

bool CRecorder::Start(const Options& options, std::string* why) {
  m_options = options;
  m_start = std::chrono::steady_clock::now();
  errno = 0;
  m_file = std::fopen(options.path.c_str(), "wb");
  if (m_file == nullptr) {
    if (why != nullptr) *why = "cannot write " + options.path + ": " + std::strerror(errno);
    return false;
  }
  CPayloadWriter header;
  header.U16(kFormatVersion);
  header.U8(static_cast<uint8_t>(sizeof(void*)));
  header.U8(0);
  header.I64(WallNs());
  header.Text(options.target);
  header.Text(options.tapVersion);
  std::vector<unsigned char> frame(kFrameHeaderSize);
  PutFrameHeader(frame.data(), static_cast<uint32_t>(header.Data().size()), FrameType::kHeader,
                 ThreadNumber(), 0, WallNs());
  frame.insert(frame.end(), header.Data().begin(), header.Data().end());
  if (!WriteRaw(kMagic, sizeof kMagic) || !WriteFrame(frame.data(), frame.size()) ||
      std::fflush(m_file) != 0) {
    if (why != nullptr) *why = "cannot write " + options.path;
    std::fclose(m_file);
    m_file = nullptr;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ring.assign(std::max<std::size_t>(options.ringBytes, kMinRingBytes), 0);
    m_accepting = true;
  }
  m_writer = std::thread(&CRecorder::WriterLoop, this);
  return true;
}

// Entries never wrap: one that does not fit before the end of the ring starts at its
// beginning, and the bytes left at the end are wasted (marked when there is room).
unsigned char* CRecorder::ReserveLocked(std::size_t size) {
  const std::size_t capacity = m_ring.size();
  if (size > capacity - m_used) return nullptr;
  if (m_used == 0) m_read = m_write = 0;
  if (m_write >= m_read) {
    const std::size_t atEnd = capacity - m_write;
    if (size <= atEnd) {
      unsigned char* at = m_ring.data() + m_write;
      m_write += size;
      m_used += size;
      return at;
    }
    if (size > m_read || m_used + atEnd + size > capacity) return nullptr;
    if (atEnd >= 4) PutU32(m_ring.data() + m_write, kWrapMark);
    m_used += atEnd;
    m_write = 0;
  }
  if (size > m_read - m_write) return nullptr;
  unsigned char* at = m_ring.data() + m_write;
  m_write += size;
  m_used += size;
  return at;
}

void CRecorder::DropLocked(uint64_t records) {
  ++m_pendingDropFrames;
  m_pendingDropRecords += records;
  ++m_counters.droppedFrames;
  m_counters.droppedRecords += records;
}

bool CRecorder::FlushDropsLocked(int64_t monoNs, int64_t wallNs) {
  if (m_pendingDropFrames == 0) return true;
  unsigned char* at = ReserveLocked(kFrameHeaderSize + kDropPayload);
  if (at == nullptr) return false;
  PutFrameHeader(at, kDropPayload, FrameType::kDrop, ThreadNumber(), monoNs, wallNs);
  PutI64(at + kFrameHeaderSize, static_cast<int64_t>(m_pendingDropFrames));
  PutI64(at + kFrameHeaderSize + 8, static_cast<int64_t>(m_pendingDropRecords));
  m_pendingDropFrames = m_pendingDropRecords = 0;
  return true;
}

// The writer is woken only when the ring fills up; otherwise it drains on its tick, so
// that a push costs no system call.
void CRecorder::WakeIfHalfFullLocked() {
  if (m_used > m_ring.size() / 2) m_wake.notify_one();
}

void CRecorder::Push(int32_t first, const void* records, int32_t count, intptr_t last) {
  const int64_t mono = MonoNs();
  const int64_t wall = WallNs();
  const uint64_t bytes =
      records != nullptr && count > 0 ? static_cast<uint64_t>(count) * tds::push::kSize : 0;
  const uint64_t size = kFrameHeaderSize + kPushFixed + bytes;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_accepting) return;
  unsigned char* at = size <= m_ring.size() && FlushDropsLocked(mono, wall)
                          ? ReserveLocked(static_cast<std::size_t>(size))
                          : nullptr;
  if (at == nullptr) {
    DropLocked(count > 0 ? static_cast<uint64_t>(count) : 0);
    return;
  }
  PutFrameHeader(at, static_cast<uint32_t>(size - kFrameHeaderSize), FrameType::kPush,
                 ThreadNumber(), mono, wall);
  at += kFrameHeaderSize;
  PutU32(at, static_cast<uint32_t>(first));
  PutU32(at + 4, static_cast<uint32_t>(count));
  PutI64(at + 8, static_cast<int64_t>(last));
  PutU32(at + 16, static_cast<uint32_t>(bytes));
  if (bytes > 0) std::memcpy(at + kPushFixed, records, static_cast<std::size_t>(bytes));
  WakeIfHalfFullLocked();
}

void CRecorder::Connection() {
  const int64_t mono = MonoNs();
  const int64_t wall = WallNs();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_accepting) return;
  unsigned char* at = FlushDropsLocked(mono, wall) ? ReserveLocked(kFrameHeaderSize) : nullptr;
  if (at == nullptr) {
    DropLocked(0);
    return;
  }
  PutFrameHeader(at, 0, FrameType::kConnection, ThreadNumber(), mono, wall);
  WakeIfHalfFullLocked();
}

void CRecorder::Call(FrameType type, std::vector<unsigned char>&& payload) {
  const int64_t mono = MonoNs();
  const int64_t wall = WallNs();
  std::unique_ptr<std::vector<unsigned char>> frame;
  try {
    frame.reset(new std::vector<unsigned char>(kFrameHeaderSize));
    frame->insert(frame->end(), payload.begin(), payload.end());
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_accepting) DropLocked(0);
    return;
  }
  PutFrameHeader(frame->data(), static_cast<uint32_t>(payload.size()), type, ThreadNumber(), mono,
                 wall);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_accepting) return;
  unsigned char* at = nullptr;
  if (m_heapBytes + frame->size() <= kMaxHeapBytes && payload.size() <= kMaxPayload &&
      FlushDropsLocked(mono, wall)) {
    at = ReserveLocked(kFrameHeaderSize + sizeof(void*));
  }
  if (at == nullptr) {
    DropLocked(0);
    return;
  }
  PutFrameHeader(at, sizeof(void*), static_cast<FrameType>(kHeapEntry), 0, 0, 0);
  m_heapBytes += frame->size();
  std::vector<unsigned char>* owned = frame.release();
  std::memcpy(at + kFrameHeaderSize, &owned, sizeof owned);
  WakeIfHalfFullLocked();
}

void CRecorder::WriterLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_wake.wait_for(lock, kWriterTick, [this] { return m_stopping || m_used > m_ring.size() / 2; });
    const std::size_t from = m_read;
    const std::size_t used = m_used;
    const bool stopping = m_stopping;
    m_inIo = used > 0;
    lock.unlock();
    const std::size_t taken = used > 0 ? WriteSpan(from, used) : 0;
    if (used > 0 && !m_full && std::fflush(m_file) != 0) m_full = true;
    lock.lock();
    m_read = (from + taken) % m_ring.size();
    m_used -= taken;
    m_inIo = false;  // only now: the entries written are no longer in the ring
    m_counters.framesWritten = m_frames;
    m_counters.bytesWritten = m_bytes;
    if (m_full) m_accepting = false;
    if (stopping && m_used == 0) break;
  }
  m_accepting = false;
  lock.unlock();
  if (!m_full) WriteEnd(EndReason::kClosed);
  std::fclose(m_file);
  m_file = nullptr;
  lock.lock();
  m_counters.framesWritten = m_frames;
  m_counters.bytesWritten = m_bytes;
}

std::size_t CRecorder::WriteSpan(std::size_t from, std::size_t used) {
  const std::size_t capacity = m_ring.size();
  std::size_t at = from;
  std::size_t taken = 0;
  while (taken < used) {
    const std::size_t atEnd = capacity - at;
    uint32_t length = 0;
    if (atEnd >= 4) std::memcpy(&length, m_ring.data() + at, 4);
    if (atEnd < kFrameHeaderSize || length == kWrapMark) {
      taken += atEnd;
      at = 0;
      continue;
    }
    const unsigned char* entry = m_ring.data() + at;
    const std::size_t size = kFrameHeaderSize + length;
    uint16_t type;
    std::memcpy(&type, entry + 4, 2);
    if (type == kHeapEntry) {
      std::vector<unsigned char>* frame = nullptr;
      std::memcpy(&frame, entry + kFrameHeaderSize, sizeof frame);
      WriteFrame(frame->data(), frame->size());
      m_heapBytes -= frame->size();
      delete frame;
    } else {
      WriteFrame(entry, size);
    }
    at += size;
    taken += size;
    if (at == capacity) at = 0;
  }
  return taken;
}

// Past the size limit the recording ends with its closing frame, for which room is kept.
bool CRecorder::WriteFrame(const unsigned char* frame, std::size_t size) {
  if (m_full) return false;
  const uint64_t whole = size + kFrameTrailerSize;
  const bool isEnd = size >= 6 && frame[4] == static_cast<unsigned char>(FrameType::kEnd);
  if (!isEnd && m_bytes + whole + kEndFrame > m_options.maxBytes) {
    WriteEnd(EndReason::kSizeLimit);
    m_full = true;
    return false;
  }
  unsigned char crc[4];
  PutU32(crc, Crc32(frame, size));
  if (!WriteRaw(frame, size) || !WriteRaw(crc, sizeof crc)) {
    m_full = true;
    return false;
  }
  ++m_frames;
  return true;
}

void CRecorder::WriteEnd(EndReason reason) {
  Counters counters;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    counters = m_counters;
  }
  unsigned char frame[kFrameHeaderSize + kEndPayload];
  PutFrameHeader(frame, kEndPayload, FrameType::kEnd, ThreadNumber(), MonoNs(), WallNs());
  unsigned char* at = frame + kFrameHeaderSize;
  at[0] = static_cast<unsigned char>(reason);
  PutI64(at + 1, static_cast<int64_t>(m_frames + 1));
  PutI64(at + 9, static_cast<int64_t>(counters.droppedFrames));
  PutI64(at + 17, static_cast<int64_t>(counters.droppedRecords));
  unsigned char crc[4];
  PutU32(crc, Crc32(frame, sizeof frame));
  if (WriteRaw(frame, sizeof frame) && WriteRaw(crc, sizeof crc)) ++m_frames;
  std::fflush(m_file);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counters.ended = true;
}

bool CRecorder::WriteRaw(const void* data, std::size_t size) {
  if (std::fwrite(data, 1, size, m_file) != size) return false;
  m_bytes += size;
  return true;
}

void CRecorder::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writer.joinable()) return;
    m_stopping = true;
  }
  m_wake.notify_one();
  m_writer.join();
}

void CRecorder::FinishAfterWriter() {
  if (m_inIo.load()) return;
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !m_accepting) return;
  m_accepting = false;
  const std::size_t from = m_read;
  const std::size_t used = m_used;
  lock.unlock();
  std::FILE* file = std::fopen(m_options.path.c_str(), "ab");
  if (file == nullptr) return;
  m_file = file;
  if (used > 0) WriteSpan(from, used);
  if (!m_full) WriteEnd(EndReason::kClosed);
  std::fclose(file);
  m_file = nullptr;
}

CRecorder::Counters CRecorder::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_counters;
}

}  // namespace tap
