// The recorder and the reader together: what is recorded reads back byte for byte; a
// recording cut anywhere reads up to the cut; a full buffer and the size limit end in
// frames that say so; the [tap] settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tap/recorder.h"
#include "tap/recording_reader.h"
#include "vendor/settings.h"
#include "vendor/tds_records.h"

namespace {

namespace fs = std::filesystem;
using tap::CRecorder;
using tap::CRecordingReader;
using tap::Event;
using tap::Frame;
using tap::FrameType;

std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return (fs::temp_directory_path() / (std::string("tap-") + test->name() + "-" + name)).string();
}

std::vector<unsigned char> PushRecords(int count, unsigned char seed) {
  std::vector<unsigned char> records(static_cast<std::size_t>(count) * tds::push::kSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = static_cast<unsigned char>(seed + i * 7);
  }
  return records;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(file);
  return bytes;
}

struct ReadBack {
  std::vector<Frame> frames;
  std::vector<Event> events;
  CRecordingReader::Stop stop = CRecordingReader::Stop::kNone;
  uint64_t offset = 0;
};

ReadBack Read(std::vector<unsigned char> bytes) {
  ReadBack out;
  CRecordingReader reader;
  reader.OpenBytes(std::move(bytes));
  Frame frame;
  while (reader.Next(frame)) {
    Event event;
    EXPECT_TRUE(tap::DecodeEvent(frame, event)) << tap::FrameTypeName(frame.type);
    out.frames.push_back(frame);
    out.events.push_back(event);
  }
  out.stop = reader.Stopped();
  out.offset = reader.StopOffset();
  return out;
}

bool Is(const Event& event, FrameType type) { return event.type == static_cast<uint16_t>(type); }

CRecorder::Options Options(const std::string& path) {
  CRecorder::Options options;
  options.path = path;
  options.target = "test";
  options.tapVersion = "9.9.9";
  return options;
}

// A session's worth of frames of every kind: a call, pushes from two threads, a report.
std::string RecordSession() {
  const std::string path = TempPath("session.tdsrec");
  CRecorder recorder;
  EXPECT_TRUE(recorder.Start(Options(path), nullptr));
  tap::CPayloadWriter login;
  login.I32(1);
  login.Text("acct");
  login.U32(6);
  login.U8(0);
  login.I32(0);
  recorder.Call(FrameType::kLogin, std::move(login.Data()));
  const std::vector<unsigned char> first = PushRecords(3, 1);
  recorder.Push(1, first.data(), 3, 0);
  std::thread other([&] {
    const std::vector<unsigned char> second = PushRecords(1, 2);
    recorder.Push(1, second.data(), 1, 42);
  });
  other.join();
  recorder.Connection();
  recorder.Stop();
  return path;
}

TEST(RecordingTest, WhatIsRecordedReadsBackByteForByte) {
  const ReadBack read = Read(ReadAll(RecordSession()));
  EXPECT_EQ(read.stop, CRecordingReader::Stop::kEnd);
  ASSERT_EQ(read.events.size(), 6u);
  EXPECT_TRUE(Is(read.events[0], FrameType::kHeader));
  EXPECT_EQ(read.events[0].target, "test");
  EXPECT_EQ(read.events[0].tapVersion, "9.9.9");
  EXPECT_EQ(read.events[0].pointerSize, sizeof(void*));
  EXPECT_TRUE(Is(read.events[1], FrameType::kLogin));
  EXPECT_EQ(read.events[1].text1, "acct");
  EXPECT_EQ(read.events[1].passwordLength, 6u);
  EXPECT_TRUE(Is(read.events[2], FrameType::kPush));
  EXPECT_EQ(read.events[2].bytes, PushRecords(3, 1));
  EXPECT_EQ(read.events[2].count, 3);
  EXPECT_EQ(read.events[3].bytes, PushRecords(1, 2));
  EXPECT_EQ(read.events[3].last, 42);
  EXPECT_NE(read.frames[2].thread, read.frames[3].thread) << "each thread has its number";
  EXPECT_TRUE(Is(read.events[4], FrameType::kConnection));
  EXPECT_TRUE(Is(read.events[5], FrameType::kEnd));
  EXPECT_EQ(read.events[5].endReason, 0);
  EXPECT_EQ(read.events[5].frames, 6u);
  for (std::size_t i = 1; i < read.frames.size(); ++i) {
    EXPECT_GE(read.frames[i].monoNs, read.frames[i - 1].monoNs);
  }
}

// A process killed mid-write leaves any prefix of the file: each reads the whole frames
// before the cut, and says it is cut.
TEST(RecordingTest, ACutAtEveryByteOfTheLastFramesReadsUpToTheCut) {
  const std::vector<unsigned char> whole = ReadAll(RecordSession());
  const ReadBack full = Read(whole);
  ASSERT_EQ(full.frames.size(), 6u);
  // Where each frame ends.
  std::vector<std::size_t> ends;
  std::size_t at = sizeof tap::kMagic;
  for (const Frame& frame : full.frames) {
    at += tap::kFrameHeaderSize + frame.payload.size() + tap::kFrameTrailerSize;
    ends.push_back(at);
  }
  ASSERT_EQ(ends.back(), whole.size());
  const std::size_t from = ends[1];  // the last four frames: two pushes, report, end
  for (std::size_t cut = from; cut < whole.size(); ++cut) {
    const ReadBack read = Read(std::vector<unsigned char>(whole.data(), whole.data() + cut));
    std::size_t frames = 0;
    while (frames < ends.size() && ends[frames] <= cut) ++frames;
    ASSERT_EQ(read.frames.size(), frames) << "cut at " << cut;
    EXPECT_EQ(read.stop, CRecordingReader::Stop::kCut) << "cut at " << cut;
    EXPECT_EQ(read.offset, frames == 0 ? sizeof tap::kMagic : ends[frames - 1]);
  }
  // A damaged byte inside is damage, not a cut; what comes before it still reads.
  std::vector<unsigned char> damaged = whole;
  damaged[ends[2] + tap::kFrameHeaderSize + 3] ^= 0x40;
  const ReadBack read = Read(damaged);
  EXPECT_EQ(read.stop, CRecordingReader::Stop::kCorrupt);
  EXPECT_EQ(read.frames.size(), 3u);
}

// Damage anywhere (lengths, types, texts' lengths) is read within the file's bytes and
// the frames' payloads: the sanitizer builds see any read past them.
TEST(RecordingTest, DamageAnywhereIsReadWithinBounds) {
  const std::vector<unsigned char> whole = ReadAll(RecordSession());
  const ReadBack intact = Read(whole);
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<unsigned char> damaged = whole;
    for (int flips = 1 + static_cast<int>(next() % 4); flips > 0; --flips) {
      damaged[next() % damaged.size()] = static_cast<unsigned char>(next() >> 16);
    }
    CRecordingReader reader;
    reader.OpenBytes(std::move(damaged));
    Frame frame;
    Event event;
    std::size_t frames = 0;
    while (reader.Next(frame)) {
      tap::DecodeEvent(frame, event);
      ++frames;
    }
    EXPECT_LE(frames, 6u);
    EXPECT_NE(reader.Stopped(), CRecordingReader::Stop::kNone);
    // A payload damaged past its CRC (a writer's fault) is taken apart within bounds too.
    frame = intact.frames[next() % intact.frames.size()];
    if (frame.payload.empty()) continue;
    frame.payload[next() % frame.payload.size()] = static_cast<unsigned char>(next() >> 16);
    if (next() % 2 == 0) frame.payload.resize(next() % frame.payload.size());
    tap::DecodeEvent(frame, event);
  }
}

TEST(RecordingTest, NoRecordingIsReadAsNone) {
  for (const std::string& text : {std::string(), std::string("TDSREC"), std::string(64, 'x')}) {
    const ReadBack read = Read(std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(read.stop, CRecordingReader::Stop::kBadHeader) << text;
    EXPECT_TRUE(read.frames.empty());
  }
}

// A push the buffer has no room for is lost and counted; the next frame that fits is
// preceded by the count.
TEST(RecordingTest, APushWithoutRoomIsCountedAndTheDropRecorded) {
  const std::string path = TempPath("drop.tdsrec");
  CRecorder::Options options = Options(path);
  options.ringBytes = 16 * 1024;
  CRecorder recorder;
  ASSERT_TRUE(recorder.Start(options, nullptr));
  const std::vector<unsigned char> big = PushRecords(100, 3);  // 27700 bytes
  const std::vector<unsigned char> small = PushRecords(1, 4);
  recorder.Push(1, big.data(), 100, 0);
  recorder.Push(1, small.data(), 1, 0);
  recorder.Stop();
  EXPECT_EQ(recorder.Snapshot().droppedRecords, 100u);
  const ReadBack read = Read(ReadAll(path));
  ASSERT_EQ(read.events.size(), 4u);
  EXPECT_TRUE(Is(read.events[1], FrameType::kDrop));
  EXPECT_EQ(read.events[1].droppedFrames, 1u);
  EXPECT_EQ(read.events[1].droppedRecords, 100u);
  EXPECT_EQ(read.events[2].bytes, small);
  EXPECT_EQ(read.events[3].droppedRecords, 100u);
}

TEST(RecordingTest, TheSizeLimitEndsTheRecordingWithItsClosingFrame) {
  const std::string path = TempPath("limit.tdsrec");
  CRecorder::Options options = Options(path);
  options.maxBytes = 64 * 1024;
  CRecorder recorder;
  ASSERT_TRUE(recorder.Start(options, nullptr));
  const std::vector<unsigned char> records = PushRecords(1, 5);
  for (int i = 0; i < 1000; ++i) recorder.Push(1, records.data(), 1, 0);
  recorder.Stop();
  const std::vector<unsigned char> bytes = ReadAll(path);
  EXPECT_LE(bytes.size(), options.maxBytes);
  EXPECT_GT(bytes.size(), options.maxBytes - 1024);
  const ReadBack read = Read(bytes);
  EXPECT_EQ(read.stop, CRecordingReader::Stop::kEnd);
  ASSERT_FALSE(read.events.empty());
  EXPECT_EQ(read.events.back().endReason, static_cast<uint8_t>(tap::EndReason::kSizeLimit));
}

TEST(RecordingTest, AFileThatCannotBeWrittenFailsTheStart) {
  CRecorder recorder;
  std::string why;
  EXPECT_FALSE(recorder.Start(Options(TempPath("none") + "/no/such/folder/x"), &why));
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
}

TEST(TapSettingsTest, TheTapSectionAlone) {
  struct Case {
    const char* text;
    const char* real;
    const char* record;
    uint32_t maxMb;
    std::size_t notes;
  } cases[] = {
      {"[tap]\r\nreal = a.dll\r\nrecord = \"s p.rec\" ; c\r\n", "a.dll", "s p.rec", 1024, 0},
      {"[vendor]\nreal = x\n[tap]\nmax_mb = 5\n", "", "", 5, 0},
      {"[tap]\nmax_mb = 0\n", "", "", 1024, 1},
      {"[tap]\nmax_mb = 12x\n", "", "", 1024, 1},
      {"[tap]\nmax_mb = 99999999\n", "", "", 1024, 1},
      {"[tap]\nwhat = 1\nbroken line\nreal = r\n", "r", "", 1024, 2},
      {"real = top\n[diagnostics]\nlevel = debug\n", "", "", 1024, 0},
  };
  for (const Case& c : cases) {
    vendor::TapSettings settings;
    vendor::ParseTapSettings(c.text, settings);
    EXPECT_EQ(settings.real, c.real) << c.text;
    EXPECT_EQ(settings.record, c.record) << c.text;
    EXPECT_EQ(settings.maxMb, c.maxMb) << c.text;
    EXPECT_EQ(settings.notes.size(), c.notes) << c.text;
  }
}

TEST(TapSettingsTest, RelativeFilesAreTakenFromTheSettingsFolder) {
  const fs::path folder = fs::path(TempPath("settings"));
  fs::create_directories(folder);
  const std::string file = (folder / "zididirera.ini").string();
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("[tap]\nreal = real.so\nrecord = /abs/s.rec\n", out);
    std::fclose(out);
  }
  vendor::TapSettings settings;
  ASSERT_TRUE(vendor::LoadTapSettings(file, settings));
  EXPECT_EQ(fs::path(settings.real), folder / "real.so");
  EXPECT_EQ(settings.record, "/abs/s.rec");
  EXPECT_FALSE(vendor::LoadTapSettings((folder / "none.ini").string(), settings));
}

}  // namespace
