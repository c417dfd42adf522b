// BuildCodeMarketMap of a 5,000-token code text of bare codes against the simulator's
// full code lists, and the plain reading it replaces: every token searched for as a
// substring of every list. Both must give the same map.
//
// The tokens, drawn with a fixed seed: 85% listed codes of any market, 10% parts of
// listed codes (2 to 5 characters from anywhere in a code), 5% codes no list holds.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_main.h"
#include "simulator/tds_sim.h"
#include "tests/support/plugin_harness.h"
#include "vendor/code_index.h"

namespace {

constexpr int kTokens = 5000;
const char* const kMarkets[] = {"USHA", "USHB", "USHD", "USHJ", "USHP", "USHT",
                                "USZA", "USZB", "USZD", "USZJ", "USZP"};

// The simulator's code lists, fetched through a vendor instance of their own.
std::map<std::string, std::string> SimulatorCodeLists() {
  VendorInitRecord init{};
  std::strcpy(init.version, "2.0.7");
  init.value1 = 3;
  init.value2 = 5000;
  const TdsHandle instance = TdsCreateInstance(&init);
  std::map<std::string, std::string> lists;
  for (const char* market : kMarkets) {
    int32_t count = 0;
    const char* text = TdsGetCodelist(instance, market, &count);
    // A null list is kept as empty text, so every market still has an entry.
    lists[market] = text != nullptr ? text : "";
  }
  return lists;
}

// Flattens all the lists into single codes, market by market. Brackets become commas and empty
// pieces are skipped: "(600000,600001)" turns into ",600000,600001," and yields two codes.
std::vector<std::string> ListedCodes(const std::map<std::string, std::string>& lists) {
  std::vector<std::string> codes;
  for (const auto& entry : lists) {
    std::string text = entry.second;
    for (char& c : text) {
      if (c == '(' || c == ')') c = ',';
    }
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t end = text.find(',', begin);
      if (end == std::string::npos) end = text.size();
      if (end > begin) codes.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  return codes;
}

std::string TokenText(const std::vector<std::string>& codes) {
  std::mt19937 random(20240607);
  // The codes must not be empty, or size() - 1 would wrap around to a huge upper bound.
  std::uniform_int_distribution<std::size_t> anyCode(0, codes.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> digit(0, 9);
  std::string text;
  for (int i = 0; i < kTokens; ++i) {
    const std::string& code = codes[anyCode(random)];
    // 0 to 84 takes a whole code, 85 to 94 a part of one, and 95 to 99 a made-up number.
    const int kind = percent(random);
    std::string token;
    if (kind < 85) {
      token = code;
    } else if (kind < 95) {
      // The remainder is 0 to 3, so the length is 2 to 5. Lengths 2 and 3 each come from three of
      // the ten digits, 4 and 5 from two.
      const std::size_t length = 2 + static_cast<std::size_t>(digit(random)) % 4;
      // Keeps the part inside the code: with 6 characters and length 5 the start is 0 or 1. A code
      // shorter than the drawn length would break this bound, so listed codes need at least 5
      // characters.
      const std::size_t at = static_cast<std::size_t>(digit(random)) % (code.size() - length + 1);
      token = code.substr(at, length);
    } else {
      token = "7";
      for (int d = 0; d < 5; ++d) token += static_cast<char>('0' + digit(random));
    }
    if (!text.empty()) text += ',';
    text += token;
  }
  return text;
}

// The plain reading of a text of bare codes: split at ",", and the last market in
// ascending order whose list contains the token anywhere.
CodeMarketMap PlainCodeMarketMap(const std::map<std::string, std::string>& lists,
                                 const std::string& text) {
  CodeMarketMap codes;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) {
      const std::string token = text.substr(begin, end - begin);
      std::string market;
      for (const auto& [candidate, list] : lists) {
        // No early exit, because a later market must overwrite an earlier one: a token found in
        // both USHA and USZA ends up under USZA.
        if (list.find(token) != std::string::npos) market = candidate;
      }
      if (!market.empty()) {
        // The first token of a market opens its text with "(", and later ones add a comma first.
        // Tokens 600000 and 600001 give "(600000,600001", closed after the loop. Repeated tokens
        // stay repeated, and a token no list contains is dropped.
        auto [entry, inserted] = codes.try_emplace(market, "(");
        if (!inserted) entry->second += ',';
        entry->second += token;
      }
    }
    begin = end + 1;
  }
  for (auto& entry : codes) entry.second += ')';
  return codes;
}

struct IntakeSetup {
  std::map<std::string, std::string> lists;
  std::string text;
  std::string error;
};

const IntakeSetup& Setup() {
  static const IntakeSetup setup = [] {
    IntakeSetup s;
    s.lists = SimulatorCodeLists();
    s.text = TokenText(ListedCodes(s.lists));
    testsupport::FakeVendor& vendor = testsupport::FakeVendor::Get();
    vendor.Install();
    for (const auto& [market, list] : s.lists) vendor.SetCodeList(market, list);
    PluginMessageProc proc = nullptr;
    create_plugin("bench-host", &bench::CountingHost::Send, &proc, nullptr);
    CZiDidiRera& plugin = CZiDidiRera::GetInstance();
    CUIData login = testsupport::LoginMessage();
    plugin.OnHostMessage("bench", login);
    if (CZiDidiReraAccess::CodeLists(plugin) != s.lists) {
      s.error = "the plug-in did not fetch the simulator's code lists";
    } else if (CZiDidiReraAccess::BuildCodeMarketMap(plugin, s.text) !=
               PlainCodeMarketMap(s.lists, s.text)) {
      s.error = "the intake and the plain reading give different maps";
    }
    return s;
  }();
  return setup;
}

void BM_Intake(benchmark::State& state) {
  const IntakeSetup& setup = Setup();
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  CZiDidiRera& plugin = CZiDidiRera::GetInstance();
  for (auto _ : state)
    benchmark::DoNotOptimize(CZiDidiReraAccess::BuildCodeMarketMap(plugin, setup.text));
  state.counters["intake_ns_per_token"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations() * kTokens));
}
BENCHMARK(BM_Intake)->UseRealTime();

void BM_IntakeScan(benchmark::State& state) {
  const IntakeSetup& setup = Setup();
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  // Runs over the same lists and text as BM_Intake, so the two figures can be compared directly.
  for (auto _ : state) benchmark::DoNotOptimize(PlainCodeMarketMap(setup.lists, setup.text));
  state.counters["intake_scan_ns_per_token"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations() * kTokens));
}
BENCHMARK(BM_IntakeScan)->UseRealTime();

// What indexing costs each login, once the lists are fetched.
void BM_IndexBuild(benchmark::State& state) {
  const IntakeSetup& setup = Setup();
  for (auto _ : state) {
    vendor::CodeIndex index;
    index.Build(setup.lists);
    // Through its address: the index holds a const member, which an asm output cannot be.
    vendor::CodeIndex* built = &index;
    benchmark::DoNotOptimize(built);
  }
  state.counters["index_build_ms"] =
      bench::NanosecondsPer(static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_IndexBuild)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
