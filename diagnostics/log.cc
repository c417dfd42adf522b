#include "diagnostics/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "zididirera/version.h"

namespace diagnostics {
namespace {

// An event's text beyond this is cut: a line stays a line, not a dump.
constexpr std::size_t kMaxTextBytes = 1024;
// Kinds of event followed for bursts; one beyond them is written without being counted.
constexpr std::size_t kMaxBursts = 256;
constexpr uint32_t kMinTickMs = 10;
constexpr uint64_t kMinFileBytes = 1024;
constexpr const char* kRotatedSuffix = ".1";

// The logs started and not stopped, for FinishAtUnload; never destroyed, as it is used
// while the library's statics go.
struct LiveLogs {
  std::mutex mutex;
  std::vector<CDiagnosticsLog*> logs;
};
LiveLogs& Live() {
  static LiveLogs* const live = new LiveLogs;
  return *live;
}

void AddLive(CDiagnosticsLog* log) {
  LiveLogs& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.logs.push_back(log);
}

void RemoveLive(CDiagnosticsLog* log) {
  LiveLogs& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.logs.erase(std::remove(live.logs.begin(), live.logs.end(), log), live.logs.end());
}

// Runs FinishAtUnload as the library's statics go.
const struct FinishLogsAtUnload {
  FinishLogsAtUnload() = default;
  FinishLogsAtUnload(const FinishLogsAtUnload&) = delete;
  FinishLogsAtUnload& operator=(const FinishLogsAtUnload&) = delete;
  ~FinishLogsAtUnload() { CDiagnosticsLog::FinishAtUnload(); }
} g_finishLogsAtUnload;

const char* LevelColumn(Level level) {
  switch (level) {
    case Level::kError:
      return "ERROR";
    case Level::kInfo:
      return "INFO ";
    case Level::kDebug:
      return "DEBUG";
  }
  return "INFO ";
}

const char* RoleColumn(Role role) {
  switch (role) {
    case Role::kHost:
      return "host    ";
    case Role::kVendor:
      return "vendor  ";
    case Role::kResponse:
      return "response";
    case Role::kLog:
      return "log     ";
  }
  return "log     ";
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

void AppendHex(std::string& out, char c) {
  static const char kDigits[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

// The text with its control characters as \xHH, so that it cannot break the line.
void AppendSanitised(std::string& out, std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) {
      AppendHex(out, c);
    } else {
      out += c;
    }
  }
}

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value) {
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || IsControl(c)) return true;
  }
  return false;
}

std::string SystemReason(int error) {
  const char* text = error != 0 ? std::strerror(error) : nullptr;
  return text != nullptr && *text != '\0' ? text : "unknown error";
}

std::string Seconds(uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

const char* LogStateName(LogState state) {
  switch (state) {
    case LogState::kOff:
      return "off";
    case LogState::kWriting:
      return "writing";
    case LogState::kFailed:
      return "failed";
  }
  return "off";
}

CFigures& CFigures::Add(std::string_view name, std::string_view value) {
  if (!m_text.empty()) m_text += ' ';
  m_text.append(name);
  m_text += '=';
  if (!NeedsQuotes(value)) {
    m_text.append(value);
    return *this;
  }
  m_text += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') {
      m_text += '\\';
      m_text += c;
    } else if (IsControl(c)) {
      AppendHex(m_text, c);
    } else {
      m_text += c;
    }
  }
  m_text += '"';
  return *this;
}

// Days to a civil date after H. Hinnant's algorithm (chrono-compatible low-level date
// algorithms), which holds for every day of the proleptic Gregorian calendar.
std::string FormatUtcMs(int64_t msSinceEpoch) {
  constexpr int64_t kMsPerDay = 86400000;
  int64_t days = msSinceEpoch / kMsPerDay;
  int64_t msOfDay = msSinceEpoch % kMsPerDay;
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(year), static_cast<int>(month), static_cast<int>(day),
                static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
  return text;
}

int64_t WallClockMs() {
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

CDiagnosticsLog::CDiagnosticsLog() : m_level(-1) {}

CDiagnosticsLog::~CDiagnosticsLog() { Stop(); }

void CDiagnosticsLog::SetTick(Tick tick) { m_tick = std::move(tick); }

bool CDiagnosticsLog::Start(const LogConfig& config) {
  if (m_thread != nullptr || config.path.empty()) return false;
  m_config = config;
  if (m_config.burstLines == 0) m_config.burstLines = 1;
  if (m_config.maxQueued == 0) m_config.maxQueued = 1;
  if (m_config.tickMs < kMinTickMs) m_config.tickMs = kMinTickMs;
  if (m_config.maxFileBytes < kMinFileBytes) m_config.maxFileBytes = kMinFileBytes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_bursts.clear();
    m_dropped = 0;
  }
  m_lost = 0;
  m_written = 0;
  const bool opened = OpenFile("ab");
  if (opened) SetWriting();
  m_stopping.store(false);
  m_wake = platform::NewSemaphore(0, 1);
  // The first line is queued before the writer runs, so that it comes first.
  m_level.store(static_cast<int>(m_config.level), std::memory_order_release);
  Write(Level::kInfo, Role::kLog, "log opened",
        CFigures()
            .Add("version", ZIDIDIRERA_VERSION_STRING)
            .Add("level", LevelName(m_config.level))
            .Add("max_bytes", m_config.maxFileBytes)
            .Text());
  m_writerState.store(kBusy);
  if (m_wake != nullptr) m_thread = platform::BeginThread(ThreadProc, this);
  if (m_thread != nullptr) AddLive(this);
  if (m_thread == nullptr) {
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = LogStatus{LogState::kFailed, m_config.path, "the log's writer thread did not start"};
    return false;
  }
  return opened;
}

// The writer's last tick may still write, so the level goes only once it has ended.
void CDiagnosticsLog::Stop() {
  if (m_thread != nullptr) {
    if (platform::IsCurrentThread(m_thread)) return;
    RemoveLive(this);
    m_stopping.store(true);
    platform::ReleaseSemaphore(m_wake);
    if (!platform::JoinThread(m_thread)) return;  // the writer may still run: keep its state
    m_thread = nullptr;
  }
  m_level.store(-1, std::memory_order_relaxed);
  CloseFile();
  if (m_wake != nullptr) platform::CloseSemaphore(m_wake);
  m_wake = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.clear();
  m_bursts.clear();
  m_status = LogStatus();
}

LogStatus CDiagnosticsLog::Status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_status;
}

void CDiagnosticsLog::Write(Level level, Role role, std::string_view event,
                            std::string_view detail) {
  WriteWith(level, role, event, [detail] { return detail; });
}

// ---------------------------------------------------------------- the callers' side

bool CDiagnosticsLog::Admit(Level level, Role role, std::string_view event) {
  const uint64_t now = platform::MonotonicMs();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_bursts.find(event);
  if (found == m_bursts.end()) {
    if (m_bursts.size() >= kMaxBursts) return true;
    found = m_bursts.emplace(std::string(event), Burst{now, 0, 0, level, role}).first;
  }
  Burst& burst = found->second;
  if (now - burst.windowStartMs >= m_config.burstWindowMs) {
    if (burst.suppressed > 0) QueueSummaryLocked(found->first, burst, now);
    burst.windowStartMs = now;
    burst.written = 0;
  }
  if (burst.written >= m_config.burstLines) {
    ++burst.suppressed;
    return false;
  }
  ++burst.written;
  burst.level = level;
  burst.role = role;
  return true;
}

void CDiagnosticsLog::Enqueue(Level level, Role role, std::string_view event,
                              std::string_view detail) {
  Entry entry;
  entry.wallMs = WallClockMs();
  entry.level = level;
  entry.role = role;
  const std::size_t size = event.size() + (detail.empty() ? 0 : 2 + detail.size());
  entry.text.reserve(size < kMaxTextBytes ? size : kMaxTextBytes + 6);
  entry.text.append(event);
  if (!detail.empty()) entry.text.append(": ").append(detail);
  if (entry.text.size() > kMaxTextBytes) {
    entry.text.resize(kMaxTextBytes);
    entry.text.append(" [cut]");
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    wake = m_queue.empty();
    QueueLocked(std::move(entry), true);
  }
  // A queue that was not empty has a wake-up pending already.
  if (wake) platform::ReleaseSemaphore(m_wake);
}

void CDiagnosticsLog::NoteDropped() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_dropped;
}

void CDiagnosticsLog::QueueLocked(Entry&& entry, bool bounded) {
  if (bounded && m_queue.size() >= m_config.maxQueued) {
    ++m_dropped;
    return;
  }
  m_queue.push_back(std::move(entry));
}

void CDiagnosticsLog::QueueSummaryLocked(const std::string& event, Burst& burst, uint64_t nowMs) {
  Entry entry;
  entry.wallMs = WallClockMs();
  entry.level = burst.level;
  entry.role = burst.role;
  entry.text = event + ": and " + std::to_string(burst.suppressed) + " more like this in " +
               Seconds(nowMs - burst.windowStartMs);
  burst.suppressed = 0;
  QueueLocked(std::move(entry), false);
}

// Bursts whose window has ended (every burst, with `all`) get their summary; kinds
// that have gone quiet are forgotten, so that the table holds the recent ones.
void CDiagnosticsLog::SummariseBursts(uint64_t nowMs, bool all) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_bursts.begin(); it != m_bursts.end();) {
    Burst& burst = it->second;
    const bool ended = nowMs - burst.windowStartMs >= m_config.burstWindowMs;
    if (burst.suppressed > 0 && (ended || all)) {
      QueueSummaryLocked(it->first, burst, nowMs);
      burst.windowStartMs = nowMs;
      burst.written = 0;
      ++it;
    } else if (ended) {
      it = m_bursts.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- the writer

unsigned CDiagnosticsLog::ThreadProc(void* arg) {
  try {
    static_cast<CDiagnosticsLog*>(arg)->Run();
  } catch (...) {
    // Nothing thrown leaves the thread: it would end the host's process.
  }
  return 0;
}

void CDiagnosticsLog::RunTick(uint64_t nowMs, bool last) {
  if (!m_tick) return;
  try {
    m_tick(nowMs, last);
  } catch (...) {
    // A tick that fails loses its lines, not the writer.
  }
}

void CDiagnosticsLog::Run() {
  uint64_t nextTickMs = 0;
  while (!m_stopping.load()) {
    const uint64_t now = platform::MonotonicMs();
    if (now >= nextTickMs) {
      RunTick(now, false);
      SummariseBursts(now, false);
      Retry(now);
      nextTickMs = now + m_config.tickMs;
    }
    Drain();
    const uint64_t after = platform::MonotonicMs();
    const uint64_t waitMs = nextTickMs > after ? nextTickMs - after : 0;
    m_writerState.store(kWaiting);
    const platform::WaitResult woken =
        platform::WaitSemaphore(m_wake, static_cast<uint32_t>(waitMs));
    int waiting = kWaiting;
    if (!m_writerState.compare_exchange_strong(waiting, kBusy)) return;  // FinishAtUnload's now
    if (woken == platform::WaitResult::kFailed) break;
  }
  const uint64_t now = platform::MonotonicMs();
  RunTick(now, true);
  SummariseBursts(now, true);
  Drain();
  if (m_file != nullptr) {
    Enqueue(Level::kInfo, Role::kLog, "log closed", CFigures().Add("lines", m_written + 1).Text());
    Drain();
  }
  CloseFile();
}

void CDiagnosticsLog::Drain() {
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writing.swap(m_queue);
    dropped = std::exchange(m_dropped, 0);
  }
  if (dropped > 0) {
    Entry entry;
    entry.wallMs = WallClockMs();
    entry.level = Level::kError;
    entry.text = "log queue full: " + CFigures().Add("dropped", dropped).Text();
    m_writing.push_back(std::move(entry));
  }
  WriteTaken();
}

void CDiagnosticsLog::FinishAtUnload() {
  if (platform::CanJoinThreadsDuringUnload()) return;
  LiveLogs& live = Live();
  // A thread stopped while it held the lock left it held: then nothing is finished.
  std::unique_lock<std::mutex> lock(live.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (CDiagnosticsLog* log : live.logs) {
    int waiting = kWaiting;
    if (log->m_writerState.compare_exchange_strong(waiting, kTaken)) log->FinishNow();
  }
  live.logs.clear();
}

// The writer's last lines, written by the thread that unloads the library: what is
// queued, when no stopped thread holds the queue's lock, and the closing line.
void CDiagnosticsLog::FinishNow() {
  try {
    {
      std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
      if (lock.owns_lock()) m_writing.swap(m_queue);
    }
    if (m_file != nullptr) {
      Entry closed;
      closed.wallMs = WallClockMs();
      closed.text =
          "log closed: " + CFigures().Add("lines", m_written + m_writing.size() + 1).Text();
      m_writing.push_back(std::move(closed));
      WriteTaken();
    }
    CloseFile();
  } catch (...) {
    // An unload never throws: what cannot be written is lost.
  }
}

void CDiagnosticsLog::WriteTaken() {
  for (const Entry& entry : m_writing) {
    m_line = FormatUtcMs(entry.wallMs);
    m_line.append(" ").append(LevelColumn(entry.level)).append(" ");
    m_line.append(RoleColumn(entry.role)).append(" ");
    AppendSanitised(m_line, entry.text);
    m_line += '\n';
    WriteLine(m_line);
  }
  m_writing.clear();
  if (m_file != nullptr && std::fflush(m_file) != 0) Fail(errno);
}

void CDiagnosticsLog::WriteLine(const std::string& line) {
  if (m_file != nullptr && m_fileBytes > 0 && m_fileBytes + line.size() > m_config.maxFileBytes) {
    Rotate();
  }
  if (m_file == nullptr) {
    ++m_lost;
    return;
  }
  if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size()) {
    Fail(errno);
    ++m_lost;
    return;
  }
  m_fileBytes += line.size();
  ++m_written;
}

// PATH becomes PATH.1, replacing the one before. Where it cannot be renamed (a reader
// holds it open on Windows), PATH is begun anew all the same: the log stays bounded.
void CDiagnosticsLog::Rotate() {
  CloseFile();
  const std::string rotated = m_config.path + kRotatedSuffix;
  std::remove(rotated.c_str());
  std::rename(m_config.path.c_str(), rotated.c_str());
  OpenFile("wb");
}

bool CDiagnosticsLog::OpenFile(const char* mode) {
  errno = 0;
  m_file = std::fopen(m_config.path.c_str(), mode);
  if (m_file == nullptr) {
    Fail(errno);
    return false;
  }
  m_fileBytes = 0;
  if (std::fseek(m_file, 0, SEEK_END) == 0) {
    const long end = std::ftell(m_file);
    if (end > 0) m_fileBytes = static_cast<uint64_t>(end);
  }
  return true;
}

void CDiagnosticsLog::SetWriting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status = LogStatus{LogState::kWriting, m_config.path, ""};
}

void CDiagnosticsLog::CloseFile() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

void CDiagnosticsLog::Fail(int error) {
  CloseFile();
  m_retryAtMs = platform::MonotonicMs() + m_config.retryMs;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status = LogStatus{LogState::kFailed, m_config.path, SystemReason(error)};
}

// A file that failed is opened again once retryMs have passed; its first line says how
// many were lost meanwhile, queued before the status says so, and so before any line
// written after the status told.
void CDiagnosticsLog::Retry(uint64_t nowMs) {
  if (m_file != nullptr || nowMs < m_retryAtMs || !OpenFile("ab")) return;
  Enqueue(Level::kError, Role::kLog, "log reopened", CFigures().Add("lost", m_lost).Text());
  m_lost = 0;
  SetWriting();
}

}  // namespace diagnostics
