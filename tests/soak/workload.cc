/*
 * Feeds the plug-in a random mix of well-formed requests, malformed messages, logins and repeated
 * attaches, and records how each call went. RunHostThread loops over OneAction, which draws a
 * weighted action; the driver turns it into a message, and Call passes it to the plug-in's message
 * function, times it and updates the counters. Attach has to succeed first, because it obtains the
 * function that Call uses. The host model, shared by the threads that use one driver, tells which
 * instruments are cached and who holds what, so later actions depend on earlier ones.
 */
#include "tests/soak/workload.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "tests/support/messages.h"

namespace soak {
namespace {

constexpr std::size_t kMegabyte = 1 << 20;
// A call into the plug-in this long blocks the host; the largest answer (20000 rows)
// takes a fraction of it, also under a sanitizer.
constexpr int64_t kSlowCallMs = 10000;

// Yields 0 to n - 1. An n of zero would divide by zero, so the lists picked from must not be
// empty.
std::size_t Pick(std::mt19937_64& random, std::size_t n) {
  return static_cast<std::size_t>(random() % n);
}

bool Chance(std::mt19937_64& random, unsigned percent) { return random() % 100 < percent; }

CUIData Datafeed(long reqType, const std::string& codes, const std::string& from,
                 const std::string& id) {
  return testsupport::DatafeedMessage(reqType, codes, from, id);
}

CUIData LoginMessage() { return testsupport::LoginMessage("soak", "soak-user"); }

// With `separators` false, commas and colons become 'x', so the text cannot split into more codes
// by chance. Any other byte may occur, including NUL.
std::string RandomBytes(std::mt19937_64& random, std::size_t size, bool separators) {
  std::string text(size, '\0');
  for (char& c : text) {
    c = static_cast<char>(random() & 0xFF);
    if (!separators && (c == ',' || c == ':')) c = 'x';
  }
  return text;
}

// Adds whole pieces only, so the result may exceed `size`: "ab" with size 5 gives the six
// characters "ababab". An empty piece would never end the loop.
std::string Repeated(const std::string& piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

// Code texts that resolve to nothing, to one instrument many times, or to a mix of good
// codes and junk. Every code they can resolve is of the pool or a fixed junk code, so the
// plug-in's bookkeeping stays bounded however long the soak runs.
std::string BadCodeText(std::mt19937_64& random, const std::vector<Instrument>& instruments) {
  const Instrument& some = instruments[Pick(random, instruments.size())];
  const std::string good = some.code + ":" + some.number;
  // Sixteen equally likely outcomes; the default stands for 15 alone.
  switch (Pick(random, 16)) {
    case 0:
      return "";
    case 1:
      return Repeated(",", 1 + Pick(random, 64));
    case 2:
      return Repeated(":", 1 + Pick(random, 64));
    case 3:
      return Repeated(",:", 1 + Pick(random, 64));
    case 4:
      return ",,," + good + ",,::,," + some.code + ",:,";
    case 5:
      return some.code + ":";
    case 6:
      return ":" + some.number;
    case 7:
      return good + ":5";
    case 8:
      return some.code + ":99";
    case 9:
      return " " + some.code;
    case 10:
      // The one-character string is built by length because appending the literal "\0" would add
      // nothing.
      return some.code + std::string(1, '\0') + ":" + some.number;
    case 11:
      return RandomBytes(random, 1 + Pick(random, 200), false);
    case 12:
      return good + "," + RandomBytes(random, 1 + Pick(random, 40), false) + "\x80\xff";
    case 13:
      // The megabyte is drawn in one of ten visits to this case, about one code text in 160, so
      // large inputs occur without dominating the run.
      return Chance(random, 10) ? RandomBytes(random, kMegabyte, false) : "\x01\x02\x7f";
    case 14:
      return Chance(random, 10) ? Repeated(Chance(random, 50) ? "," : ":", kMegabyte) : ",:,:";
    default:
      return Chance(random, 5) ? Repeated(good + ",", kMegabyte) : good + "," + good;
  }
}

// The neighbours miss a handled number by one. Where long has 64 bits, LONG_MAX and LONG_MIN also
// show a careless narrowing: cut to a 32-bit int they become -1 and 0.
long WeirdRequestType(std::mt19937_64& random) {
  using namespace zididirera;  // the request and data type numbers, and their neighbours
  static const long kTypes[] = {0,
                                1,
                                kReqTickSnapshot - 1,
                                kReqTickSnapshot + 1,
                                kReqSubscribe - 1,
                                kReqSubscribe + 1,
                                kReqUnsubscribe - 1,
                                kReqUnsubscribe + 1,
                                kDataTickSnapshot,
                                kDataPushedQuote,
                                9999,
                                -kReqTickSnapshot,
                                -kReqSubscribe,
                                INT_MAX,
                                INT_MIN,
                                LONG_MAX,
                                LONG_MIN};
  return kTypes[Pick(random, sizeof kTypes / sizeof kTypes[0])];
}

// A value of any kind for a key that expects another.
void SetWrongKind(CUIData& message, const std::string& key, std::mt19937_64& random) {
  // The value drawn may still be of a kind the key accepts, such as an integer for REQTYPE or a
  // string for From, so callers cannot count on the message being refused.
  switch (Pick(random, 7)) {
    case 0:
      message.SetData(key, static_cast<int>(random() & 0xFFFF));
      break;
    case 1:
      message.SetData(key, 1066.75);
      break;
    case 2:
      message.SetData(key, true);
      break;
    case 3:
      message.SetData(key, CUIData());
      break;
    case 4:
      message.SetData(key, CDataTable());
      break;
    case 5:
      message.SetData(key, CJsonObject());
      break;
    default:
      message.SetData(key, RandomBytes(random, Pick(random, 16), true));
      break;
  }
}

CUIData BadRequestType(std::mt19937_64& random, CUIData message) {
  switch (Pick(random, 5)) {
    case 0:
      message.RemoveData("REQTYPE");
      break;
    case 1:
      message.SetData("REQTYPE", WeirdRequestType(random));
      break;
    case 2:
      // The second text has a leading space and a trailing letter; a lenient parse in the manner
      // of strtol would still read 1607 from it.
      message.SetData("REQTYPE", Chance(random, 50) ? "1066" : " 1607x");
      break;
    case 3:
      // Truncation turns 1703.9 into 1703 and rounding into 1704, while -0.5 truncates to 0.
      message.SetData("REQTYPE", Chance(random, 50) ? 1703.9 : -0.5);
      break;
    default:
      SetWrongKind(message, "REQTYPE", random);
      break;
  }
  return message;
}

CUIData BadParams(std::mt19937_64& random, CUIData message, const std::string& codes) {
  CUIData params;
  // The first two cases change the message itself and return at once, since the store after the
  // switch would overwrite what they did. The others only fill `params`.
  switch (Pick(random, 6)) {
    case 0:
      message.RemoveData("Params");
      return message;
    case 1:
      SetWrongKind(message, "Params", random);
      return message;
    case 2:
      SetWrongKind(params, "codeID", random);
      break;
    case 3:
      params.SetData("codeID", "");
      params.SetData("code", codes);
      break;
    case 4:
      params.SetData("stock_code", codes);
      params.SetData("code", CDataTable());
      break;
    default: {
      CUIData nested;
      nested.SetData("codeID", codes);
      // Each pass wraps the previous value in one more Params. After 40 passes, and the final
      // store into the message, codeID lies 41 levels down and the outer levels hold no codes.
      for (int depth = 0; depth < 40; ++depth) {
        CUIData outer;
        outer.SetData("Params", nested);
        nested = outer;
      }
      params = nested;
    }
  }
  message.SetData("Params", params);
  return message;
}

CUIData BadMessageType(std::mt19937_64& random, CUIData message) {
  static const char* const kTypes[] = {
      "",        "MSG_HQ_SEND_DATAFEED", "msg_hq_send_datafeed ", "msg_hq_logout", "msg_hq_Login",
      "\xff\xfe"};
  switch (Pick(random, 3)) {
    case 0:
      message.RemoveData("msg_type");
      break;
    case 1:
      // The 6 is the length of kTypes and must change with it: a larger number would read past the
      // array, a smaller one would leave entries unused.
      message.SetData("msg_type", kTypes[Pick(random, 6)]);
      break;
    default:
      SetWrongKind(message, "msg_type", random);
      break;
  }
  return message;
}

CUIData BadLogin(std::mt19937_64& random) {
  CUIData message = LoginMessage();
  switch (Pick(random, 3)) {
    case 0:
      message.RemoveData("passport");
      break;
    case 1:
      SetWrongKind(message, "username", random);
      break;
    default:
      message.SetData("passport", "");
      break;
  }
  return message;
}

}  // namespace

const std::vector<std::string>& BadClients() {
  static const std::vector<std::string> clients = {
      "",    "bad-1", "bad,2", "bad:3", "bad.4", "\x01\x02", "\xff\xfe\xfd", std::string(300, 'b'),
      "c1 ", "C1"};
  return clients;
}

// Starts from a handled request with a bad client name and a bad code text, then usually spoils
// one more part. Two of the eight draws leave it at that. `*login` is set on every path, and is
// true only for a spoiled login, which the caller has to follow with a good one.
CUIData BadMessage(std::mt19937_64& random, const std::vector<Instrument>& instruments,
                   const std::vector<std::string>& badClients, bool* login) {
  static const long kHandled[] = {zididirera::kReqTickSnapshot, zididirera::kReqSubscribe,
                                  zididirera::kReqUnsubscribe};
  *login = false;
  const std::string codes = BadCodeText(random, instruments);
  CUIData message =
      Datafeed(kHandled[Pick(random, 3)], codes, badClients[Pick(random, badClients.size())],
               RandomBytes(random, Pick(random, 8), true));
  switch (Pick(random, 8)) {
    case 0:
      return CUIData();
    case 1:
      return BadMessageType(random, message);
    case 2:
      return BadRequestType(random, message);
    case 3:
      return BadParams(random, message, codes);
    case 4:
      SetWrongKind(message, Chance(random, 50) ? "From" : "id", random);
      return message;
    case 5:
      *login = true;
      return BadLogin(random);
    default:
      return message;  // a handled type with a bad code text
  }
}

// `callbacks` needs at least two entries, because Reattach draws variant 0 or 1. `slow` may be
// null; then no call counts as made in a slow window.
CHostDriver::CHostDriver(CHostModel& model, CreatePluginProc create, const HostSendProc* callbacks,
                         int64_t hostWaitLimitMs, const CSlowWindow* slow)
    : m_model(model),
      m_create(create),
      m_callbacks(callbacks),
      m_hostWaitLimitMs(hostWaitLimitMs),
      m_slow(slow) {}

bool CHostDriver::Attach(std::size_t variant) {
  std::lock_guard<std::mutex> turn(m_turn);
  return AttachLocked(variant);
}

// The caller holds m_turn. The first function obtained is kept for the whole run; a later attach
// must return the same one, or it counts as a fault and the old one stays in use. `attaches`
// counts repeats only: three successful attaches give 2.
bool CHostDriver::AttachLocked(std::size_t variant) {
  const std::string& name = m_model.PluginName(variant);
  PluginMessageProc proc = nullptr;
  // Nonzero only while a call is inside the plug-in, so another thread can read from this atomic
  // how long the call has been going on.
  m_callSinceMs.store(platform::MonotonicMs());
  const char* stored = m_create(name.c_str(), m_callbacks[variant], &proc, nullptr);
  m_callSinceMs.store(0);
  const bool good = stored != nullptr && name == stored && proc != nullptr &&
                    (m_proc == nullptr || proc == m_proc);
  if (m_proc != nullptr) ++m_counts.attaches;
  if (!good) ++m_counts.attachFaults;
  if (m_proc == nullptr) m_proc = proc;
  return good;
}

// Takes no lock although it changes the counters and m_callSinceMs, so the caller must hold
// m_turn. m_proc must already be set by an attach.
void CHostDriver::Call(CUIData& message, Sent kind) {
  const uint64_t start = platform::MonotonicMs();
  m_callSinceMs.store(start);
  const int result = m_proc("soak", &message);
  m_callSinceMs.store(0);
  const uint64_t end = platform::MonotonicMs();
  const int64_t took = static_cast<int64_t>(end - start);
  const bool slowWindow = m_slow != nullptr && m_slow->Meets(start, end);
  m_counts.maxCallMs = std::max(m_counts.maxCallMs, took);
  if (took > kSlowCallMs) ++m_counts.slowCalls;
  // A nonzero result of a message call lands in the same counter as a failed attach.
  if (result != 0) ++m_counts.attachFaults;
  if (kind == Sent::kStatus) {
    ++m_counts.statuses;
    int64_t& longest = slowWindow ? m_counts.statusMaxSlowMs : m_counts.statusMaxMs;
    longest = std::max(longest, took);
    return;
  }
  // Good logins count as requests here too, but only kRequest goes on to the check of the host's
  // wait.
  ++(kind == Sent::kBadInput ? m_counts.badInputs : m_counts.requests);
  if (kind == Sent::kRequest) NoteHostWait(message, took, slowWindow);
}

void CHostDriver::NoteHostWait(CUIData& message, int64_t took, bool slowWindow) {
  m_counts.hostWaitMaxMs = std::max(m_counts.hostWaitMaxMs, took);
  const int64_t limit = m_hostWaitLimitMs + (slowWindow ? kSlowCallAllowanceMs : 0);
  // The increment runs only when the limit is exceeded. The first such call raises the count to 1
  // and goes on to be described; the second raises it to 2 and returns, so firstOver keeps the
  // first.
  if (took <= limit || ++m_counts.hostWaitsOver > 1) return;
  CUIData params;
  message.GetDataShared("Params", params);
  m_counts.firstOver = "request " + std::to_string(message.GetDataLong("REQTYPE")) + " for " +
                       params.GetDataString("codeID") + " took " + std::to_string(took) + " ms";
}

// Both calls are made in one turn, so no other thread that takes m_turn can get a call in between
// the bad login and the good one that follows it.
void CHostDriver::SendBadThenGoodLogin(CUIData& bad) {
  std::lock_guard<std::mutex> turn(m_turn);
  Call(bad, Sent::kBadInput);
  CUIData good = LoginMessage();
  Call(good, Sent::kLogin);
  ++m_counts.logins;
}

// Joins the codes in the order given, repeats included. A doubled comma leaves an empty field
// between two good codes, as in "600001:1,,600002".
std::string CHostDriver::CodeText(const std::vector<std::size_t>& instruments,
                                  std::mt19937_64& random) {
  std::string text;
  for (std::size_t index : instruments) {
    const Instrument& instrument = m_model.Instruments()[index];
    if (!text.empty()) text += Chance(random, 10) ? ",," : ",";
    // Six-digit codes lie in one code list each, so the bare form resolves as well.
    text += Chance(random, 20) ? instrument.code : instrument.code + ":" + instrument.number;
  }
  return text;
}

void CHostDriver::Snapshot(const std::vector<std::size_t>& instruments, std::size_t client,
                           std::mt19937_64& random) {
  CUIData message = Datafeed(zididirera::kReqTickSnapshot, CodeText(instruments, random),
                             m_model.Clients()[client], "snap-" + std::to_string(m_nextId++));
  Send(message, Sent::kRequest);
}

// Pushed quotes reach a client only for instruments whose snapshot the plug-in holds.
void CHostDriver::Subscribe(const std::vector<std::size_t>& instruments, std::size_t client,
                            std::mt19937_64& random) {
  std::vector<std::size_t> missing;
  for (std::size_t i : instruments) {
    if (!m_model.IsCached(i)) missing.push_back(i);
  }
  if (!missing.empty()) Snapshot(missing, client, random);
  // Asked again because the snapshot request may have filled the cache meanwhile. Instruments
  // still uncached are left out of this subscription, and nothing is sent if none remain.
  std::vector<std::size_t> cached;
  for (std::size_t i : instruments) {
    if (m_model.IsCached(i)) cached.push_back(i);
  }
  if (cached.empty()) return;
  CUIData message = Datafeed(zididirera::kReqSubscribe, CodeText(cached, random),
                             m_model.Clients()[client], "sub");
  // The hook refers to locals by reference, so it must not be run after this method returns.
  Send(
      message, Sent::kRequest, [&] { m_model.MarkSubscribed(client, cached); }, [] {});
}

void CHostDriver::Unsubscribe(const std::vector<std::size_t>& instruments, std::size_t client,
                              std::mt19937_64& random) {
  CUIData message = Datafeed(zididirera::kReqUnsubscribe, CodeText(instruments, random),
                             m_model.Clients()[client], "unsub");
  Send(
      message, Sent::kRequest, [] {}, [&] { m_model.MarkUnsubscribed(client, instruments); });
}

void CHostDriver::Login() {
  CUIData message = LoginMessage();
  Send(message, Sent::kLogin);
  // Locked only after Send has returned, so a Counts call in between does not see this login yet.
  std::lock_guard<std::mutex> turn(m_turn);
  ++m_counts.logins;
}

void CHostDriver::Status() {
  CUIData message;
  message.SetData("msg_type", zididirera::kMsgStatus);
  message.SetData("From", m_model.Clients()[0]);
  message.SetData("id", "status-" + std::to_string(m_nextId++));
  Send(message, Sent::kStatus);
}

// The result can be dropped, since AttachLocked has already counted any fault.
void CHostDriver::Reattach(std::mt19937_64& random) { Attach(Pick(random, 2)); }

DriverCounts CHostDriver::Counts() {
  std::lock_guard<std::mutex> turn(m_turn);
  return m_counts;
}

namespace {

// Draws 1 to `most` indices with repetition, so one request may name an instrument twice: a pool
// of 2 can give 1, 1, 0.
std::vector<std::size_t> SomeInstruments(std::mt19937_64& random, std::size_t pool,
                                         std::size_t most) {
  std::vector<std::size_t> picked;
  const std::size_t count = 1 + Pick(random, most);
  for (std::size_t i = 0; i < count; ++i) picked.push_back(Pick(random, pool));
  return picked;
}

// Mostly instruments the client holds, so that unsubscriptions take effect.
std::vector<std::size_t> HeldInstruments(CHostModel& model, std::mt19937_64& random,
                                         std::size_t client) {
  std::vector<std::size_t> held = model.SubscribedOf(client);
  if (held.empty() || Chance(random, 15)) {
    return SomeInstruments(random, model.Instruments().size(), 3);
  }
  std::shuffle(held.begin(), held.end(), random);
  // The shuffle makes the cut a random choice without repeats. The minimum keeps resize from
  // growing the list: with 2 held and 3 drawn, it would otherwise append index 0.
  held.resize(std::min<std::size_t>(held.size(), 1 + Pick(random, 3)));
  return held;
}

void OneAction(CHostDriver& driver, std::mt19937_64& random) {
  CHostModel& model = driver.Model();
  const std::size_t pool = model.Instruments().size();
  const std::size_t client = Pick(random, model.Clients().size());
  // The bounds are cumulative per mille: 30% snapshots, 26% subscriptions, 22% unsubscriptions,
  // 20.5% bad messages, 0.8% logins and 0.7% reattaches. A roll of 779 still unsubscribes, 780
  // sends a bad message.
  const std::size_t roll = Pick(random, 1000);
  if (roll < 300) {
    driver.Snapshot(SomeInstruments(random, pool, 4), client, random);
  } else if (roll < 560) {
    driver.Subscribe(SomeInstruments(random, pool, 3), client, random);
  } else if (roll < 780) {
    // Client 1 takes over the unsubscriptions drawn for client 0, so the model needs at least two
    // clients.
    const std::size_t leaving = client == 0 ? 1 : client;  // client 0 stays subscribed
    driver.Unsubscribe(HeldInstruments(model, random, leaving), leaving, random);
  } else if (roll < 985) {
    bool login = false;
    CUIData message = BadMessage(random, model.Instruments(), BadClients(), &login);
    if (login) {
      driver.SendBadThenGoodLogin(message);
    } else {
      driver.Send(message, Sent::kBadInput);
    }
  } else if (roll < 993) {
    driver.Login();
  } else {
    driver.Reattach(random);
  }
}

}  // namespace

// `stop` is looked at between actions only, so ending the thread takes the action under way plus a
// pause of up to 1499 microseconds. Each thread has its own generator, as std::mt19937_64 must not
// be shared without a lock. The same seed repeats the raw draws, but not necessarily the actions,
// which also depend on the shared model.
void RunHostThread(CHostDriver& driver, uint64_t seed, const std::atomic<bool>& stop) {
  std::mt19937_64 random(seed);
  while (!stop.load()) {
    OneAction(driver, random);
    std::this_thread::sleep_for(std::chrono::microseconds(Pick(random, 1500)));
  }
}

}  // namespace soak
