// What the tap costs the vendor's push thread: each push copied into the recorder's
// ring, with its writer thread draining to a file meanwhile (tap_ns_per_record), beside
// the push's decode floor measured in the same process (tap_floor_ns_per_record: the 42
// values of each record read at their offsets). The records are those of the recorded
// session in tests/data, in its batches, when it is found; otherwise, or with
// --synthetic, batches of 100 made up here (the simulator's pushes at a high rate).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "tap/recorder.h"
#include "tap/recording_reader.h"
#include "vendor/tds_records.h"

namespace {

bool g_synthetic = false;

struct Batch {
  std::vector<unsigned char> records;
  int32_t count;
};

std::vector<Batch> LoadBatches() {
  std::vector<Batch> batches;
  tap::CRecordingReader reader;
  if (!g_synthetic && reader.Open(ZDR_SESSION_FILE)) {
    tap::Frame frame;
    tap::Event event;
    while (reader.Next(frame)) {
      if (tap::DecodeEvent(frame, event) && event.count > 0 &&
          event.type == static_cast<uint16_t>(tap::FrameType::kPush)) {
        batches.push_back(Batch{event.bytes, event.count});
      }
    }
  }
  if (batches.empty()) {
    Batch batch{std::vector<unsigned char>(100 * tds::push::kSize), 100};
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
      batch.records[i] = static_cast<unsigned char>(i * 31);
    }
    batches.push_back(batch);
  }
  return batches;
}

const std::vector<Batch>& Batches() {
  static const std::vector<Batch> batches = LoadBatches();
  return batches;
}

int64_t RecordsOf(const std::vector<Batch>& batches) {
  int64_t records = 0;
  for (const Batch& batch : batches) records += batch.count;
  return records;
}

// The ring holds every push of a run, so that none is dropped (a dropped push costs less
// than a recorded one): the figure is that of a writer that keeps up.
void BM_TapPush(benchmark::State& state) {
  const std::vector<Batch>& batches = Batches();
  const std::string path =
      (std::filesystem::temp_directory_path() / "zididirera-tap-bench.tdsrec").string();
  tap::CRecorder recorder;
  tap::CRecorder::Options options;
  options.path = path;
  options.ringBytes = 96u * 1024 * 1024;
  options.target = "bench";
  if (!recorder.Start(options, nullptr)) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  int64_t records = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const Batch& batch = batches[next];
    recorder.Push(1, batch.records.data(), batch.count, 0);
    records += batch.count;
    next = next + 1 == batches.size() ? 0 : next + 1;
  }
  recorder.Stop();  // after the timed loop
  std::remove(path.c_str());
  if (recorder.Snapshot().droppedFrames > 0) state.SkipWithError("pushes were dropped");
  state.counters["tap_ns_per_record"] = bench::NanosecondsPer(static_cast<double>(records));
}

// Reads each record's values as the plug-in's push decoding does, without building a row.
void BM_TapFloor(benchmark::State& state) {
  const std::vector<Batch>& batches = Batches();
  int64_t records = 0;
  std::size_t next = 0;
  double sum = 0;
  for (auto _ : state) {
    const Batch& batch = batches[next];
    for (int32_t i = 0; i < batch.count; ++i) {
      const unsigned char* record =
          batch.records.data() + static_cast<std::size_t>(i) * tds::push::kSize;
      sum +=
          tds::ReadInt32(record, tds::push::kInt1) + tds::ReadDouble(record, tds::push::kDouble10);
      for (std::size_t k = 0; k < tds::kDepthLevels; ++k) {
        sum += tds::ReadDouble(record, tds::push::kSide1Prices + 8 * k) +
               tds::ReadInt32(record, tds::push::kSide1Volumes + 4 * k) +
               tds::ReadDouble(record, tds::push::kSide2Prices + 8 * k) +
               tds::ReadInt32(record, tds::push::kSide2Volumes + 4 * k);
      }
    }
    benchmark::DoNotOptimize(sum);
    records += batch.count;
    next = next + 1 == batches.size() ? 0 : next + 1;
  }
  state.counters["tap_floor_ns_per_record"] = bench::NanosecondsPer(static_cast<double>(records));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--synthetic") == 0) {
      g_synthetic = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const int64_t perRun = RecordsOf(Batches()) / static_cast<int64_t>(Batches().size());
  // About 200,000 records a repetition: 55 MB through the ring and the file.
  const int64_t iterations = 200000 / (perRun > 0 ? perRun : 1);
  benchmark::RegisterBenchmark("BM_TapPush", BM_TapPush)->UseRealTime()->Iterations(iterations);
  benchmark::RegisterBenchmark("BM_TapFloor", BM_TapFloor)->UseRealTime();
  int count = static_cast<int>(rest.size());
  return bench::RunBenchmarks(count, rest.data());
}
