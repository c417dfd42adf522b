// The response thread's work per pushed quote, without the thread: a response posted
// with PostTaskCopy and stored by OnTaskCopy; a flush of 10,000 stored responses to a
// sink that only counts; and the two copies every pushed quote costs, the envelope copy
// of a response and the copy of its one-row quote table that the next write forces;
// and, to account for the push path, the parts of a pushed quote one at a time.
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "queue/queue_items.h"
#include "queue/thread_datafeed.h"
#include "quotes/push.h"
#include "quotes/quote_table.h"
#include "vendor/tds_records.h"

namespace {

int64_t g_flushed = 0;

int CountingSink(CUIData* /*response*/) {
  ++g_flushed;
  return 0;
}

// A clock whose time moves only when told: every timeout of the hand-driven thread below
// finds its flush due.
class ManualClock : public Clock {
 public:
  uint64_t NowMs() override { return m_nowMs; }
  platform::WaitResult WaitSemaphore(platform::SemaphoreHandle semaphore,
                                     uint32_t timeoutMs) override {
    return platform::WaitSemaphore(semaphore, timeoutMs);
  }
  void Advance(uint64_t ms) { m_nowMs += ms; }

 private:
  uint64_t m_nowMs = 0;
};

// The response thread driven by hand: never started, drained one item at a time exactly
// as its worker drains it, and flushed when its clock is moved to the next slot.
class HandDrivenDatafeed : public CThreadDatafeed {
 public:
  HandDrivenDatafeed() : CThreadDatafeed(&CountingSink, nullptr, Time()) {}
  void FlushNow() {
    Time().Advance(kFlushIntervalMs);
    OnTimeout();
  }
  static ManualClock& Time() {
    static ManualClock clock;
    return clock;
  }
  bool DrainOne() {
    CQueueTaskItem local;
    if (!m_tasks.PopInto(local)) return false;
    OnTaskCopy(local);
    return true;
  }
};

// A one-row quote table with the values a snapshot and a push write.
CDataTable QuoteRow(int seed) {
  CDataTable row;
  row.SetColumnNumber(quotes::kColumnCount);
  for (int column = 0; column < quotes::kColumnCount; ++column) {
    row.SetColumnProperty(column, "name", quotes::kColumnIds[column]);
  }
  row.InsertItem(-1);
  row.SetItemText(0, "4", std::to_string(600000 + seed));
  row.SetItemText(0, "55", "name-" + std::to_string(600000 + seed));
  row.SetItemText(0, "3", "17");
  for (const char* id : {"69", "70", "6", "7", "8", "9", "10"}) row.SetItemText(0, id, 10.5 + seed);
  for (int k = 0; k < 10; ++k) {
    row.SetItemText(0, quotes::kSide1PriceIds[k], 10.0 - 0.01 * k);
    row.SetItemText(0, quotes::kSide2PriceIds[k], 10.0 + 0.01 * k);
    row.SetItemText(0, quotes::kSide1VolumeIds[k], 100 * k + seed);
    row.SetItemText(0, quotes::kSide2VolumeIds[k], 200 * k + seed);
  }
  row.SetItemText(0, "1", 1000 + seed);
  return row;
}

// A pushed-quote response as the push path posts it: a copy of the template with its
// topic, table and recipient. The figures are of such responses, which hold every
// scalar key already, so the response thread stores and flushes them as they stand.
CQueueRespData PushedResponse(int seed, const std::string& to) {
  CQueueRespData response(static_cast<const CQueueTaskItem&>(quotes::PushedQuoteTemplate()));
  response.SetData("Topic", std::to_string(600000 + seed) + ":17");
  response.SetData("Table", QuoteRow(seed));
  response.SetData("To", to);
  return response;
}

std::vector<CQueueRespData> PushedResponses(int count) {
  std::vector<CQueueRespData> responses;
  responses.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) responses.push_back(PushedResponse(i, "client-0"));
  return responses;
}

void BM_Conflate(benchmark::State& state) {
  const std::vector<CQueueRespData> responses = PushedResponses(1000);
  HandDrivenDatafeed feed;
  std::size_t next = 0;
  for (auto _ : state) {
    feed.PostTaskCopy(responses[next]);
    feed.DrainOne();
    next = (next + 1) % responses.size();
  }
  state.counters["conflate_ns_per_response"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Conflate)->UseRealTime();

void BM_Flush(benchmark::State& state) {
  constexpr int kStored = 10000;
  HandDrivenDatafeed feed;
  for (const CQueueRespData& response : PushedResponses(kStored)) {
    feed.PostTaskCopy(response);
    feed.DrainOne();
  }
  g_flushed = 0;
  for (auto _ : state) feed.FlushNow();
  if (g_flushed != state.iterations() * kStored) {
    state.SkipWithError("a flush did not send every stored response");
  }
  state.counters["flush_ns_per_response"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations() * kStored));
}
BENCHMARK(BM_Flush)->UseRealTime();

void BM_EnvelopeCopy(benchmark::State& state) {
  const CQueueRespData response = PushedResponse(1, "client-0");
  for (auto _ : state) {
    CQueueRespData copy(response);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["envelope_copy_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EnvelopeCopy)->UseRealTime();

// The table is shared on copy; the write that follows in the push path makes the copy
// whole, and that is what is measured.
void BM_RowTableCopy(benchmark::State& state) {
  const CDataTable row = QuoteRow(1);
  const std::string field = "1";
  int value = 0;
  for (auto _ : state) {
    CDataTable copy(row);
    copy.SetItemText(0, field, ++value);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["row_table_copy_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RowTableCopy)->UseRealTime();

// For comparison: the copy alone, which only shares.
void BM_RowTableShare(benchmark::State& state) {
  const CDataTable row = QuoteRow(1);
  for (auto _ : state) {
    CDataTable copy(row);
    benchmark::DoNotOptimize(copy);
  }
  state.counters["row_table_share_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RowTableShare)->UseRealTime();

// What a pushed quote costs besides its conflation, one part at a time: building the
// response as the push path builds it, handing it to the response thread (post and
// pop), and the 42 writes into a cached row that no one else holds.

void BM_PushedResponseBuild(benchmark::State& state) {
  const CDataTable row = QuoteRow(1);
  const std::string topic = "600001:17";
  const std::string to = "client-0";
  const std::string kTopic = "Topic", kTable = "Table", kTo = "To";
  for (auto _ : state) {
    CQueueRespData response(static_cast<const CQueueTaskItem&>(quotes::PushedQuoteTemplate()));
    response.SetData(kTopic, topic);
    response.SetData(kTable, row);
    response.SetData(kTo, to);
    benchmark::DoNotOptimize(response);
  }
  state.counters["response_build_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PushedResponseBuild)->UseRealTime();

class HandOver : public HandDrivenDatafeed {
 public:
  bool PopOnly() {
    CQueueTaskItem local;
    return m_tasks.PopInto(local);
  }
};

void BM_HandOver(benchmark::State& state) {
  const CQueueRespData response = PushedResponse(1, "client-0");
  HandOver feed;
  for (auto _ : state) {
    feed.PostTaskCopy(response);
    feed.PopOnly();
  }
  state.counters["handover_ns"] = bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HandOver)->UseRealTime();

// A response thread whose handler does nothing: what a post costs the posting thread
// while the worker drains and sleeps between posts, as under a steady feed.
class IdleWorker : public CThreadDatafeed {
 public:
  IdleWorker() : CThreadDatafeed(&CountingSink) {}
  ~IdleWorker() override { StopAndJoin(); }
  void OnTaskCopy(CQueueTaskItem&) override {}
};

void BM_PostToRunningWorker(benchmark::State& state) {
  const CQueueRespData response = PushedResponse(1, "client-0");
  IdleWorker worker;
  worker.Start();
  for (auto _ : state) worker.PostTaskCopy(response);
  state.counters["post_to_worker_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PostToRunningWorker)->UseRealTime();

void BM_PushRowWrites(benchmark::State& state) {
  CDataTable row = QuoteRow(1);
  unsigned char record[tds::push::kSize] = {};
  int value = 0;
  for (auto _ : state) {
    tds::WriteInt32(record, tds::push::kInt1, ++value);
    quotes::WritePushRow(row, record);
    benchmark::ClobberMemory();
  }
  state.counters["push_row_writes_ns"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PushRowWrites)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
