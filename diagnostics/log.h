// CDiagnosticsLog: the plug-in's opt-in diagnostics log, one line per event:
//
//   2027-01-02T22:41:07.123Z ERROR host     login refused: status=-1
//   2027-01-02T22:41:08.000Z INFO  host     request ignored: no Params: id=7 from=desk-1
//
// The UTC time to the millisecond, the level (5 columns), the role of the thread the
// event happened on (8 columns: host, vendor, response, log), the event, and after ": "
// its figures as name=value (see CFigures). Control characters are written as \xHH, so
// that an event is always one line.
//
// Nothing is opened or written until Start is given a path. Write never touches the
// file: it queues the line (bounded: what does not fit is counted and reported) for a
// writer thread of the log's own, which formats it, writes it and rotates the file (two
// files in turn, PATH and PATH.1, each at most maxFileBytes). A burst of one event is
// summarised: at most burstLines lines of it per burstWindowMs, then one line saying how
// many more came. A file that cannot be opened or written costs the callers nothing
// more; Status says so and the writer tries again every retryMs.
//
// The log writes what it is given: callers pass events and figures, never the lines of
// the settings file, so that no secret can reach it.
//
// Safe for concurrent use, except that Start and Stop are the owner's, one at a time.
// Write takes a short lock of the log's own and may allocate, so a caller on a hot path
// or holding a lock the host may wait on counts instead (CDiagnosticCounters).
#ifndef ZIDIDIRERA_DIAGNOSTICS_LOG_H_
#define ZIDIDIRERA_DIAGNOSTICS_LOG_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "diagnostics/level.h"
#include "platform/platform.h"

namespace diagnostics {

// The thread an event happened on, as the caller names it; kLog for the log's own lines.
enum class Role { kHost, kVendor, kResponse, kLog };

struct LogConfig {
  std::string path;  // the file; empty: no log
  Level level = Level::kInfo;
  uint64_t maxFileBytes = 8u << 20;  // per file; PATH turns into PATH.1 when full
  uint32_t burstWindowMs = 10000;
  uint32_t burstLines = 10;      // lines of one event per window before it is summarised
  std::size_t maxQueued = 4096;  // lines waiting for the writer
  uint32_t retryMs = 60000;      // a failed file is tried again after this long
  uint32_t tickMs = 1000;        // how often the tick runs (SetTick)
};

enum class LogState { kOff, kWriting, kFailed };
// "off", "writing" or "failed".
const char* LogStateName(LogState state);

struct LogStatus {
  LogState state = LogState::kOff;
  std::string path;    // the file, also when it failed; empty when off
  std::string reason;  // why it failed, as the system says it ("Permission denied")
};

// The figures of an event, as name=value separated by blanks. A value that is empty or
// holds a blank, '"', '=' or '\' is written in double quotes with '"' and '\' escaped;
// control characters become \xHH.
class CFigures {
 public:
  CFigures& Add(std::string_view name, std::string_view value);
  CFigures& Add(std::string_view name, const char* value) {
    return Add(name, std::string_view(value != nullptr ? value : ""));
  }
  CFigures& Add(std::string_view name, const std::string& value) {
    return Add(name, std::string_view(value));
  }
  template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
  CFigures& Add(std::string_view name, Number value) {
    return Add(name, std::string_view(std::to_string(value)));
  }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

// "2027-01-02T22:41:07.123Z" for milliseconds since 1970-01-01 (UTC), proleptic
// Gregorian calendar.
std::string FormatUtcMs(int64_t msSinceEpoch);
// Milliseconds since 1970-01-01 (UTC) now.
int64_t WallClockMs();

class CDiagnosticsLog {
 public:
  // Runs on the writer thread at its start, about every tickMs while it runs, and once
  // more (`last`) when it stops, before the last lines are written. It may call Write.
  // `nowMs` is platform::MonotonicMs.
  using Tick = std::function<void(uint64_t nowMs, bool last)>;

  CDiagnosticsLog();
  CDiagnosticsLog(const CDiagnosticsLog&) = delete;
  CDiagnosticsLog& operator=(const CDiagnosticsLog&) = delete;
  ~CDiagnosticsLog();  // stops

  // Opens config.path for appending and starts the writer; false when the log is off
  // (an empty path, or started already) or the file cannot be opened, which Status then
  // tells, while the writer runs on to try again. On the caller's thread: the only file
  // access outside the writer.
  bool Start(const LogConfig& config);
  // Writes what is queued, a last tick and a closing line, ends and joins the writer,
  // and closes the file; the log is off afterwards. Safe before Start and more than
  // once. For the owner's end: no Write may run on another thread meanwhile or after,
  // and the tick may not call it.
  void Stop();

  // Whether a line of `level` would be written: one relaxed load.
  bool Wants(Level level) const {
    return static_cast<int>(level) <= m_level.load(std::memory_order_acquire);
  }
  // Queues the line "event" or "event: detail". `event` names the kind of event (the
  // same text for every event of a kind, without figures): bursts are counted by it.
  void Write(Level level, Role role, std::string_view event, std::string_view detail = {});
  // As Write, with the detail made by `makeDetail()` only when the line is to be written,
  // so that a summarised burst costs no formatting.
  template <typename MakeDetail>
  void WriteWith(Level level, Role role, std::string_view event, MakeDetail makeDetail) {
    if (!Wants(level) || !Admit(level, role, event)) return;
    try {
      Enqueue(level, role, event, makeDetail());
    } catch (...) {
      // A detail that cannot be made loses its line, counted as dropped.
      NoteDropped();
    }
  }

  // Set before Start.
  void SetTick(Tick tick);

  LogStatus Status() const;

  // Where the system stops a library's threads wherever they are before its
  // destructors run (a process ending on Windows), the log's writer cannot write its
  // last lines: at the library's unload this thread writes, for every log still
  // started, what is queued and the closing line. It does so only for a writer that
  // was waiting, and so held nothing; where threads may be joined at unload it does
  // nothing, as Stop does it all there.
  static void FinishAtUnload();

 private:
  struct Entry {
    int64_t wallMs = 0;
    Level level = Level::kInfo;
    Role role = Role::kLog;
    std::string text;  // event and detail
  };
  struct Burst {
    uint64_t windowStartMs = 0;
    uint32_t written = 0;
    uint64_t suppressed = 0;
    Level level = Level::kInfo;
    Role role = Role::kLog;
  };

  // Counts the event against its burst; false when it is summarised instead of written.
  bool Admit(Level level, Role role, std::string_view event);
  void Enqueue(Level level, Role role, std::string_view event, std::string_view detail);
  void NoteDropped();
  // With m_mutex held. A bounded line that finds the queue full is dropped and counted.
  void QueueLocked(Entry&& entry, bool bounded);
  void QueueSummaryLocked(const std::string& event, Burst& burst, uint64_t nowMs);
  void SummariseBursts(uint64_t nowMs, bool all);

  static unsigned ThreadProc(void* arg);
  void Run();
  void RunTick(uint64_t nowMs, bool last);
  void Drain();
  void WriteTaken();  // m_writing
  void FinishNow();
  void WriteLine(const std::string& line);
  void Rotate();
  bool OpenFile(const char* mode);  // Fail()s when it cannot
  void SetWriting();
  void CloseFile();
  void Fail(int error);
  void Retry(uint64_t nowMs);

  // Constant while the writer runs.
  LogConfig m_config;
  Tick m_tick;
  std::atomic<int> m_level;  // -1: off; set (release) once the rest is
  platform::SemaphoreHandle m_wake = nullptr;
  platform::ThreadHandle m_thread = nullptr;
  std::atomic<bool> m_stopping{false};
  // The writer's state, for FinishAtUnload: it takes a waiting writer's work (kTaken),
  // and a writer that wakes to find it taken touches nothing more.
  enum WriterState { kBusy, kWaiting, kTaken };
  std::atomic<int> m_writerState{kBusy};

  // Guarded by m_mutex.
  mutable std::mutex m_mutex;
  std::vector<Entry> m_queue;
  std::map<std::string, Burst, std::less<>> m_bursts;
  uint64_t m_dropped = 0;
  LogStatus m_status;

  // The writer thread's (and Start's and Stop's, while it does not run).
  std::FILE* m_file = nullptr;
  uint64_t m_fileBytes = 0;
  uint64_t m_written = 0;
  uint64_t m_lost = 0;  // lines not written since the file failed
  uint64_t m_retryAtMs = 0;
  std::vector<Entry> m_writing;
  std::string m_line;
};

}  // namespace diagnostics

#endif  // ZIDIDIRERA_DIAGNOSTICS_LOG_H_
