// CRecorder: writes a recording (recording_format.h) from a thread of its own, fed
// through a bounded buffer, so that the threads it records never wait for the disk.
//
// Pushes and connection reports come from the vendor's threads: they are copied into a
// preallocated ring under a short lock, with no allocation and no I/O, and never wait
// for room. A frame that finds the ring full is dropped and counted; the next frame that
// fits is preceded by a kDrop frame with the count. Calls come from the host's threads:
// their payload is built on the caller's thread and queued through the ring by address.
// The writer thread drains the ring, adds each frame's CRC, writes and flushes. A size
// limit ends the recording with a kEnd frame; so does Stop.
//
// Thread safety: Push, Connection and Call are safe for concurrent use from any thread,
// also while Stop runs (afterwards they do nothing). Start and Stop are called once each,
// from one thread.
//
// Invariants (under m_mutex):
//  1. The ring holds whole entries (a frame header and its payload, never split at the
//     end of the ring) from m_read on, m_used bytes in all, wasted tail bytes included.
//  2. Only the writer advances m_read, and only the producers write at m_write, so the
//     writer reads the bytes it took in a snapshot of (m_read, m_used) without the lock.
#ifndef ZIDIDIRERA_TAP_RECORDER_H_
#define ZIDIDIRERA_TAP_RECORDER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tap/recording_format.h"

namespace tap {

class CRecorder {
 public:
  struct Options {
    std::string path;
    uint64_t maxBytes = 1024ull * 1024 * 1024;
    std::size_t ringBytes = 8u * 1024 * 1024;
    std::string target;
    std::string tapVersion;
  };

  struct Counters {
    uint64_t framesWritten = 0;
    uint64_t bytesWritten = 0;
    uint64_t droppedFrames = 0;
    uint64_t droppedRecords = 0;
    bool ended = false;  // the closing frame is written
  };

  CRecorder() = default;
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  // Creates the file (replacing one of that name), writes its header and starts the
  // writer; false with `why` when the file cannot be written.
  bool Start(const Options& options, std::string* why);

  // A push as the vendor made it; the records are copied before this returns.
  void Push(int32_t first, const void* records, int32_t count, intptr_t last);
  void Connection();
  // A call's frame; the payload is taken over.
  void Call(FrameType type, std::vector<unsigned char>&& payload);

  // Writes what is buffered, then the closing frame, and joins the writer. Must not be
  // called where waiting for a thread may hang (under the Windows loader lock).
  void Stop();

  // For a process exit on Windows, where the writer thread has been ended by the system
  // in the middle of whatever it did: writes what the ring holds and the closing frame,
  // through a file opened anew (the C runtime's exit has closed the first), unless the
  // writer was writing or a thread held the lock when it ended. Never waits.
  void FinishAfterWriter();

  Counters Snapshot() const;

  // The time of a frame: nanoseconds since Start (monotonic), since 1970 (wall clock).
  int64_t MonoNs() const;
  static int64_t WallNs();
  // The small number of the calling thread.
  static uint32_t ThreadNumber();

 private:
  // What the ring holds for a call: the address of its frame, written as a whole.
  static constexpr uint16_t kHeapEntry = 0;
  static constexpr uint32_t kWrapMark = 0xFFFFFFFFu;
  static constexpr uint64_t kMaxHeapBytes = 256ull * 1024 * 1024;

  // Room for an entry of `size` bytes; null when there is none. m_mutex held.
  unsigned char* ReserveLocked(std::size_t size);
  // Puts the pending drop count in the ring ahead of the next frame. m_mutex held.
  bool FlushDropsLocked(int64_t monoNs, int64_t wallNs);
  void DropLocked(uint64_t records);
  void WakeIfHalfFullLocked();

  void WriterLoop();
  // Writes the entries of the taken span; returns the bytes taken from the ring.
  std::size_t WriteSpan(std::size_t from, std::size_t used);
  bool WriteFrame(const unsigned char* frame, std::size_t size);
  void WriteEnd(EndReason reason);
  bool WriteRaw(const void* data, std::size_t size);

  // Constant after Start.
  Options m_options;
  std::chrono::steady_clock::time_point m_start;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Guarded by m_mutex.
  std::vector<unsigned char> m_ring;
  std::size_t m_read = 0, m_write = 0, m_used = 0;
  uint64_t m_pendingDropFrames = 0, m_pendingDropRecords = 0;
  bool m_accepting = false;
  bool m_stopping = false;
  Counters m_counters;

  // Only the writer thread (and Start before it, Stop after it) touches these.
  std::FILE* m_file = nullptr;
  uint64_t m_bytes = 0;
  uint64_t m_frames = 0;
  bool m_full = false;  // the size limit is reached or a write failed

  std::atomic<uint64_t> m_heapBytes{0};  // calls' frames queued
  std::atomic<bool> m_inIo{false};       // the writer holds taken entries unwritten

  std::thread m_writer;
};

}  // namespace tap

#endif  // ZIDIDIRERA_TAP_RECORDER_H_
