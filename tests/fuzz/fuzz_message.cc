// Whole host messages into PluginMessageProc: a CUIData built from the input bytes, with
// keys, kinds and nesting of the input's choosing, over a scripted vendor that serves
// short code lists and snapshots for a few instruments. Every response that
// reaches the host must have the shape of a snapshot answer or a pushed quote.
//
// Input layout: one byte picks a starting message (none, a login, or a snapshot,
// subscribe or unsubscribe request), then a stream of edits sets keys of the message and of its
// "Params"; a last byte may make the vendor push the cached instruments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/soak/quote_shape.h"
#include "tests/support/records.h"

namespace {

const char* const kKeys[] = {"msg_type", "REQTYPE", "Params",   "codeID",   "code",  "stock_code",
                             "From",     "id",      "passport", "username", "Topic", "To",
                             "Table",    "Request", "DATATYPE", ""};
const char* const kTexts[] = {zididirera::kMsgDatafeed,
                              zididirera::kMsgLogin,
                              "1066",
                              "1607",
                              "1703",
                              "600000:17",
                              "600000",
                              "000001:33",
                              "600000,000001",
                              ",,,:,",
                              ":17",
                              "600000:99",
                              "600000:17:5",
                              "",
                              "a",
                              "b",
                              "900901:18",
                              "600000:17,000001:33,900901:18"};
const char* const kInstruments[][2] = {{"USHA", "600000"}, {"USZA", "000001"}, {"USHB", "900901"}};

constexpr int kMaxDepth = 4;

class CReader {
 public:
  CReader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_at >= m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::string Bytes(std::size_t most) {
    std::size_t n = Byte() % (most + 1);
    n = n < m_size - m_at ? n : m_size - m_at;
    std::string text(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return text;
  }
  template <typename T>
  T Value() {
    T value{};
    unsigned char raw[sizeof(T)] = {};
    for (unsigned char& b : raw) b = Byte();
    std::memcpy(&value, raw, sizeof value);
    return value;
  }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

template <typename T, std::size_t N>
const T& PickFrom(CReader& in, const T (&table)[N]) {
  return table[in.Byte() % N];
}

std::string Key(CReader& in) {
  return in.Byte() < 224 ? std::string(PickFrom(in, kKeys)) : in.Bytes(12);
}

std::string Text(CReader& in) {
  return in.Byte() < 160 ? std::string(PickFrom(in, kTexts)) : in.Bytes(48);
}

CDataTable Table(CReader& in) {
  CDataTable table;
  const int columns = in.Byte() % 64;
  table.SetColumnNumber(columns);
  for (int c = 0; c < columns && !in.Empty(); c += 1 + in.Byte() % 8) {
    table.SetColumnProperty(c, "name", Text(in));
  }
  for (int rows = in.Byte() % 3; rows > 0; --rows) {
    const int row = table.InsertItem(-1);
    table.SetItemText(row, Text(in), in.Value<int>());
    table.SetItemText(row, Text(in), Text(in));
  }
  return table;
}

CUIData Data(CReader& in, int depth);

// Stores one value of the input's choosing under `key`.
void SetValue(CReader& in, CUIData& target, const std::string& key, int depth) {
  switch (in.Byte() % 10) {
    case 0:
      target.SetData(key, Text(in));
      break;
    case 1:
      target.SetData(key, in.Bytes(64));
      break;
    case 2:
      target.SetData(key, in.Value<int>());
      break;
    case 3:
      target.SetData(key, static_cast<long>(in.Value<int32_t>()));
      break;
    case 4:
      target.SetData(key, in.Value<double>());
      break;
    case 5:
      target.SetData(key, (in.Byte() & 1) != 0);
      break;
    case 6:
      if (depth < kMaxDepth) target.SetData(key, Data(in, depth + 1));
      break;
    case 7:
      target.SetData(key, Table(in));
      break;
    case 8: {
      CJsonObject json;
      json.Parse(in.Bytes(32));
      target.SetData(key, json);
      break;
    }
    default:
      target.RemoveData(key);
      break;
  }
}

CUIData Data(CReader& in, int depth) {
  CUIData data;
  for (int keys = in.Byte() % 8; keys > 0 && !in.Empty(); --keys) {
    SetValue(in, data, Key(in), depth);
  }
  return data;
}

// Logins are rare: each one fetches and indexes every code list again.
CUIData StartingMessage(uint8_t choice) {
  static const int kTypes[] = {zididirera::kReqTickSnapshot, zididirera::kReqSubscribe,
                               zididirera::kReqUnsubscribe};
  switch (choice % 16) {
    case 0:
      return CUIData();
    case 1:
      return testsupport::LoginMessage();
    default:
      return testsupport::DatafeedMessage(kTypes[choice % 3], "600000:17", "fz");
  }
}

// Edits: a key of the message, or a key of its "Params".
CUIData Message(CReader& in) {
  CUIData message = StartingMessage(in.Byte());
  CUIData params;
  const bool hasParams = message.GetDataShared("Params", params);
  for (int edits = in.Byte() % 12; edits > 0 && !in.Empty(); --edits) {
    if (hasParams && (in.Byte() & 1) != 0) {
      SetValue(in, params, Key(in), 1);
    } else {
      SetValue(in, message, Key(in), 0);
    }
  }
  if (hasParams && message.GetKind("Params") == NorvaleKind::kData) {
    message.SetData("Params", params);
  }
  return message;
}

int CheckingHost(const char*, CUIData* data) {
  std::string why;
  if (data == nullptr || !soak::CheckResponse(*data, &why)) {
    std::fprintf(stderr, "malformed response: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}

// Short code lists keep the logins of the input cheap: each fetches and indexes them all.
void UseShortCodeLists(testsupport::FakeVendor& fake) {
  for (const char* market :
       {"USHA", "USHB", "USHD", "USHJ", "USHP", "USHT", "USZA", "USZB", "USZD", "USZJ", "USZP"}) {
    fake.SetCodeList(market, "");
  }
  fake.SetCodeList("USHA", "(600000,600001,688001)");
  fake.SetCodeList("USHB", "(900901,900902)");
  fake.SetCodeList("USZA", "(000001,000002,300001)");
}

PluginMessageProc Prepared() {
  static PluginMessageProc proc = [] {
    CZiDidiRera& plugin = fuzzsupport::Plugin();
    testsupport::FakeVendor& fake = testsupport::FakeVendor::Get();
    UseShortCodeLists(fake);
    CUIData login = testsupport::LoginMessage();
    plugin.OnHostMessage("fuzz", login);
    for (const auto& instrument : kInstruments) {
      std::vector<unsigned char> records;
      testsupport::AppendSnapshot(records,
                                  testsupport::MakeSnapshotValues(instrument[0], instrument[1], 1));
      fake.SetSnapshot(instrument[0], records, 1);
    }
    PluginMessageProc p = nullptr;
    create_plugin("fuzz-message", &CheckingHost, &p, nullptr);
    return p;
  }();
  return proc;
}

void PushCachedInstruments(int seed) {
  std::vector<unsigned char> records;
  for (const auto& instrument : kInstruments) {
    testsupport::AppendPush(records,
                            testsupport::MakePushValues(instrument[0], instrument[1], seed));
  }
  testsupport::FakeVendor::Get().Push(records, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginMessageProc proc = Prepared();
  CReader in(data, size);
  CUIData message = Message(in);
  proc("fuzz", &message);
  if (!in.Empty() && in.Byte() % 4 == 0) PushCachedInstruments(in.Byte());
  testsupport::FakeVendor::Get().ClearCalls();  // the script's call log would only grow
  return 0;
}
