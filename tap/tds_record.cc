// tds-record: what a recording of the tap holds.
//
//   tds-record info FILE   duration, calls by function, instruments, records, rates, the
//                          longest gap between pushes, drops, how the recording ends
//   tds-record dump FILE   one JSON line per frame
//
// Exit status 0 when the recording was read to a clean end, 1 when it stops short (cut or
// damaged; what was whole is still shown), 2 for a usage error or a file that is no
// recording.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "tap/recording_reader.h"
#include "vendor/tds_records.h"

namespace {

using tap::CRecordingReader;
using tap::Event;
using tap::Frame;
using tap::FrameType;

std::string UtcText(int64_t wallNs) {
  const std::time_t seconds = static_cast<std::time_t>(wallNs / 1000000000);
  std::tm parts{};
#if defined(_WIN32)
  if (gmtime_s(&parts, &seconds) != 0) return "?";
#else
  if (gmtime_r(&seconds, &parts) == nullptr) return "?";
#endif
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "market:code" of each record.
std::string Keys(const std::vector<unsigned char>& bytes, std::size_t size, tds::TextField market,
                 tds::TextField code) {
  std::string out = "[";
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    if (at > 0) out += ",";
    out += Json(tds::ReadText(bytes.data() + at, market) + ":" +
                tds::ReadText(bytes.data() + at, code));
  }
  return out + "]";
}

std::string Fields(const Event& e) {
  char text[256];
  switch (static_cast<FrameType>(e.type)) {
    case FrameType::kHeader:
      std::snprintf(text, sizeof text,
                    ",\"format\":%u,\"pointer_size\":%u,\"start\":", e.formatVersion,
                    e.pointerSize);
      return text + Json(UtcText(e.startWallNs)) + ",\"target\":" + Json(e.target) +
             ",\"tap_version\":" + Json(e.tapVersion);
    case FrameType::kCreate:
      std::snprintf(text, sizeof text, ",\"result\":%d,\"init_bytes\":%zu", e.result,
                    e.bytes.size());
      return text;
    case FrameType::kRegister:
      std::snprintf(text, sizeof text, ",\"port\":%d,\"result\":%d", e.port, e.result);
      return ",\"instance\":" + std::to_string(e.instance) + ",\"group\":" + Json(e.text1) +
             ",\"host\":" + Json(e.text2) + text;
    case FrameType::kLogin:
      return ",\"instance\":" + std::to_string(e.instance) + ",\"account\":" + Json(e.text1) +
             ",\"password_length\":" +
             (e.passwordLength == tap::kNullLength ? std::string("null")
                                                   : std::to_string(e.passwordLength)) +
             ",\"status\":" + (e.resultNull ? std::string("null") : std::to_string(e.result));
    case FrameType::kCodelist:
      return ",\"instance\":" + std::to_string(e.instance) + ",\"market\":" + Json(e.text1) +
             ",\"count\":" + std::to_string(e.count) + ",\"text_bytes\":" +
             (e.text2Null ? std::string("null") : std::to_string(e.text2.size()));
    case FrameType::kSubscribe:
      std::snprintf(text, sizeof text, ",\"mode1\":%d,\"mode2\":%d,\"result\":%d", e.mode1, e.mode2,
                    e.result);
      return ",\"instance\":" + std::to_string(e.instance) + text + ",\"market\":" + Json(e.text1) +
             ",\"codes\":" + Json(e.text2);
    case FrameType::kTickStock:
      return ",\"instance\":" + std::to_string(e.instance) + ",\"market\":" + Json(e.text1) +
             ",\"codes\":" + Json(e.text2) + ",\"count\":" + std::to_string(e.count) +
             ",\"null\":" + (e.resultNull ? "true" : "false") + ",\"records\":" +
             Keys(e.bytes, tds::snapshot::kSize, tds::snapshot::kMarket, tds::snapshot::kCode);
    case FrameType::kFree:
      std::snprintf(text, sizeof text, ",\"address\":\"0x%" PRIx64 "\",\"result\":%d", e.address,
                    e.result);
      return text;
    case FrameType::kPush:
      return ",\"first\":" + std::to_string(e.instance) + ",\"count\":" + std::to_string(e.count) +
             ",\"last\":" + std::to_string(e.last) + ",\"records\":" +
             Keys(e.bytes, tds::push::kSize, tds::push::kMarket, tds::push::kCode);
    case FrameType::kConnection:
      return "";
    case FrameType::kDrop:
      std::snprintf(text, sizeof text, ",\"frames\":%" PRIu64 ",\"records\":%" PRIu64,
                    e.droppedFrames, e.droppedRecords);
      return text;
    case FrameType::kEnd:
      std::snprintf(text, sizeof text,
                    ",\"reason\":\"%s\",\"frames\":%" PRIu64 ",\"dropped_frames\":%" PRIu64
                    ",\"dropped_records\":%" PRIu64,
                    e.endReason == 0 ? "closed" : "size limit", e.frames, e.droppedFrames,
                    e.droppedRecords);
      return text;
  }
  return "";
}

int Dump(CRecordingReader& reader) {
  Frame frame;
  Event event;
  uint64_t number = 0;
  while (reader.Next(frame)) {
    const bool decoded = tap::DecodeEvent(frame, event);
    std::printf("{\"n\":%" PRIu64 ",\"type\":\"%s\",\"thread\":%u,\"mono_ns\":%" PRId64
                ",\"wall_ns\":%" PRId64 "%s%s}\n",
                ++number, tap::FrameTypeName(frame.type), frame.thread, frame.monoNs, frame.wallNs,
                decoded ? Fields(event).c_str() : "", decoded ? "" : ",\"malformed\":true");
  }
  std::printf("{\"stop\":%s,\"offset\":%" PRIu64 "}\n", Json(reader.StopText()).c_str(),
              reader.StopOffset());
  return reader.Stopped() == CRecordingReader::Stop::kEnd ? 0 : 1;
}

struct Summary {
  Event header;
  bool sawHeader = false;
  int64_t firstNs = 0, lastNs = 0;
  uint64_t frames = 0;
  std::map<std::string, uint64_t> calls;
  std::set<std::string> instruments;
  uint64_t pushes = 0, records = 0, snapshotRecords = 0, connections = 0;
  int64_t lastPushNs = -1, longestGapNs = 0, longestGapAtNs = 0;
  uint64_t droppedFrames = 0, droppedRecords = 0;
  int endReason = -1;
};

void AddKeys(const Event& e, std::size_t size, tds::TextField market, tds::TextField code,
             Summary& s) {
  for (std::size_t at = 0; at + size <= e.bytes.size(); at += size) {
    s.instruments.insert(tds::ReadText(e.bytes.data() + at, market) + ":" +
                         tds::ReadText(e.bytes.data() + at, code));
  }
}

void Add(const Frame& frame, const Event& e, Summary& s) {
  if (s.frames++ == 0) s.firstNs = frame.monoNs;
  s.lastNs = std::max(s.lastNs, frame.monoNs);
  switch (static_cast<FrameType>(e.type)) {
    case FrameType::kHeader:
      s.header = e;
      s.sawHeader = true;
      return;
    case FrameType::kPush:
      ++s.pushes;
      s.records += static_cast<uint64_t>(std::max(e.count, 0));
      AddKeys(e, tds::push::kSize, tds::push::kMarket, tds::push::kCode, s);
      if (s.lastPushNs >= 0 && frame.monoNs - s.lastPushNs > s.longestGapNs) {
        s.longestGapNs = frame.monoNs - s.lastPushNs;
        s.longestGapAtNs = s.lastPushNs;
      }
      s.lastPushNs = frame.monoNs;
      return;
    case FrameType::kConnection:
      ++s.connections;
      return;
    case FrameType::kTickStock:
      s.snapshotRecords += static_cast<uint64_t>(std::max(e.count, 0));
      AddKeys(e, tds::snapshot::kSize, tds::snapshot::kMarket, tds::snapshot::kCode, s);
      break;
    case FrameType::kDrop:
      s.droppedFrames += e.droppedFrames;
      s.droppedRecords += e.droppedRecords;
      return;
    case FrameType::kEnd:
      s.endReason = e.endReason;
      return;
    default:
      break;
  }
  ++s.calls[tap::FrameTypeName(e.type)];
}

int Info(CRecordingReader& reader, const std::string& path) {
  Summary s;
  Frame frame;
  Event event;
  uint64_t malformed = 0;
  while (reader.Next(frame)) {
    if (!tap::DecodeEvent(frame, event)) {
      ++malformed;
      continue;
    }
    Add(frame, event, s);
  }
  const double seconds = static_cast<double>(s.lastNs - s.firstNs) / 1e9;
  std::printf("recording   %s\n", path.c_str());
  if (s.sawHeader) {
    std::printf("target      %s, %u-bit pointers, tap %s, format %u\n", s.header.target.c_str(),
                s.header.pointerSize * 8u, s.header.tapVersion.c_str(), s.header.formatVersion);
    std::printf("started     %s\n", UtcText(s.header.startWallNs).c_str());
  }
  std::printf("duration    %.3f s, %" PRIu64 " frames\n", seconds, s.frames);
  std::printf("calls      ");
  static const char* const kCalls[] = {"create",    "register",  "login", "codelist",
                                       "subscribe", "tickstock", "free"};
  for (const char* name : kCalls) {
    const auto found = s.calls.find(name);
    std::printf(" %s %" PRIu64, name, found == s.calls.end() ? 0 : found->second);
  }
  std::printf("\n");
  std::printf("instruments %zu\n", s.instruments.size());
  std::printf("pushes      %" PRIu64 " callbacks, %" PRIu64 " records, %.1f records/s\n", s.pushes,
              s.records, seconds > 0 ? static_cast<double>(s.records) / seconds : 0.0);
  std::printf("snapshots   %" PRIu64 " records\n", s.snapshotRecords);
  std::printf("connection  %" PRIu64 " reports\n", s.connections);
  std::printf("longest gap %.3f s between pushes, after %.3f s\n",
              static_cast<double>(s.longestGapNs) / 1e9,
              static_cast<double>(s.longestGapAtNs) / 1e9);
  std::printf("drops       %" PRIu64 " frames, %" PRIu64 " records\n", s.droppedFrames,
              s.droppedRecords);
  if (malformed > 0) std::printf("malformed   %" PRIu64 " frames\n", malformed);
  const char* end = s.endReason == 0   ? "ends cleanly"
                    : s.endReason == 1 ? "ends cleanly at its size limit"
                                       : nullptr;
  std::printf("end         %s\n", end != nullptr && reader.Stopped() == CRecordingReader::Stop::kEnd
                                      ? end
                                      : reader.StopText().c_str());
  return reader.Stopped() == CRecordingReader::Stop::kEnd ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tds-record info FILE   what a recording of the tap holds\n"
               "       tds-record dump FILE   one JSON line per frame\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  if (command != "info" && command != "dump") return Usage();
  CRecordingReader reader;
  if (!reader.Open(argv[2])) {
    std::fprintf(stderr, "tds-record: %s: %s\n", argv[2], reader.StopText().c_str());
    return 2;
  }
  return command == "info" ? Info(reader, argv[2]) : Dump(reader);
}
