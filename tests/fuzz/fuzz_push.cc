// Arbitrary push buffers and counts into the push path, over instruments that are
// cached and subscribed. The first input byte picks which cached instrument the
// records claim to be, so that mutated records reach the cached rows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/records.h"

namespace {

const char* const kInstruments[][2] = {
    {"USHA", "600000"}, {"USZA", "000001"}, {"USHB", "900901"}, {"XXXX", "600000"}};

CZiDidiRera& Prepared() {
  static CZiDidiRera* plugin = [] {
    CZiDidiRera& p = fuzzsupport::Plugin();
    testsupport::FakeVendor& fake = testsupport::FakeVendor::Get();
    for (const auto& instrument : kInstruments) {
      std::vector<unsigned char> records;
      testsupport::AppendSnapshot(records,
                                  testsupport::MakeSnapshotValues(instrument[0], instrument[1], 1));
      fake.SetSnapshot(instrument[0], records, 1);
      const std::string code = instrument[1];
      for (const char* number : {"17", "33", "18"}) {
        CUIData snapshot =
            testsupport::DatafeedMessage(zididirera::kReqTickSnapshot, code + ":" + number, "fz");
        p.OnHostMessage("fuzz", snapshot);
        for (const char* client : {"a", "b", ""}) {
          CUIData subscribe =
              testsupport::DatafeedMessage(zididirera::kReqSubscribe, code + ":" + number, client);
          p.OnHostMessage("fuzz", subscribe);
        }
      }
    }
    fake.ClearCalls();
    return &p;
  }();
  return *plugin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CZiDidiRera& plugin = Prepared();
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const int8_t claimed = static_cast<int8_t>(data[1]);
  std::vector<unsigned char> buffer(data + 2, data + size);
  const int32_t whole = static_cast<int32_t>(buffer.size() / tds::push::kSize);
  if (whole > 0 && (selector & 0x80) == 0) {
    const auto& instrument = kInstruments[selector % 4];
    tds::WriteText(buffer.data(), tds::push::kMarket, instrument[0]);
    tds::WriteText(buffer.data(), tds::push::kCode, instrument[1]);
  }
  // Counts up to the records the buffer holds, and zero or negative ones.
  const int32_t count = claimed <= 0 ? claimed : (claimed < whole ? claimed : whole);
  plugin.OnVendorPush(count > 0 ? buffer.data() : (claimed & 1 ? nullptr : buffer.data()), count,
                      0);
  return 0;
}
