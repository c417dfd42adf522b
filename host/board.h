// The quote board: the latest quote row of every instrument the host has received, in
// the order they first came, with a count of the responses, and the plug-in's latest
// status. It renders the terminal board (a header with the connection state, then one
// block per instrument: code, market, name, the values outside the depth and ten levels
// of both sides) and the plain one-line form.
//
// Reading of the quote table: the plug-in only copies the vendor's fields, so the names
// are the board's, after the vendor's own reading: "10" last, "1" vol (cumulative), "6"
// prev (close), "7" open, "8" high, "9" low, "69" limit up, "70" limit down; side 1 of
// the depth is the bid (level 1 the best), side 2 the ask. The plain lines keep
// "side1" and "side2".
//
// Not safe for concurrent use: only the host's main loop touches it.
#ifndef ZIDIDIRERA_HOST_BOARD_H_
#define ZIDIDIRERA_HOST_BOARD_H_

#include <map>
#include <string>
#include <vector>

#include "host/status.h"
#include "norvale/norvale_base.h"
#include "zididirera/plugin_api.h"

namespace host {

inline constexpr int kSnapshotDataType = zididirera::kDataTickSnapshot;
inline constexpr int kPushDataType = zididirera::kDataPushedQuote;

// How a render looks and what the header says.
struct BoardView {
  std::string client;
  double now = 0;       // seconds since the host started
  double seconds = -1;  // the streaming time asked for; below 0: until interrupted
  bool colour = false;  // ANSI colours for prices that moved
};

class CQuoteBoard {
 public:
  // Counts the response and takes every row of its "Table"; a status response is kept
  // as the latest status instead, and not counted.
  void Take(const CUIData& response, double now);

  // Whether a row arrived for a requested code: "600000:17" names code and market
  // number, a bare "600000" matches that code in any market.
  bool HasCode(const std::string& requested) const;
  // Whether a pushed quote arrived for the instrument of this key (code ":" number).
  bool HasPush(const std::string& key) const;

  int Responses() const { return m_responses; }
  int Snapshots() const { return m_snapshots; }
  int Pushes() const { return m_pushes; }
  // The latest status, or null when none came; how many came.
  const StatusReport* Status() const { return m_statuses > 0 ? &m_status : nullptr; }
  int Statuses() const { return m_statuses; }

  // The board as lines of text, without line ends.
  std::vector<std::string> Render(const BoardView& view) const;

 private:
  struct Instrument {
    std::string key;  // code ":" market number
    CDataTable table;
    int row = 0;
    CDataTable previousTable;  // the update before, to mark what moved
    int previousRow = -1;
    int updates = 0;
    int pushes = 0;
    double lastUpdate = 0;
  };

  void TakeRow(const CDataTable& table, int row, bool pushed, double now);
  void RenderInstrument(const Instrument& item, const BoardView& view,
                        std::vector<std::string>& out) const;

  std::string ConnectionHeader(double now) const;

  std::vector<Instrument> m_instruments;
  std::map<std::string, std::size_t> m_indexByKey;
  int m_responses = 0;
  int m_snapshots = 0;
  int m_pushes = 0;
  StatusReport m_status;
  double m_statusAt = 0;
  int m_statuses = 0;
};

// The vendor's market code ("USHA") of a market number ("17"); "?" for no market.
const char* MarketName(const std::string& number);

// The key of a table row: its code ("4"), ":" and its market number ("3").
std::string RowKey(const CDataTable& table, int row);

// One line per row of the response ("snapshot", "push" or the data type, the key, the
// name, last, vol and level 1 of both sides), or one line naming the response when it
// carries no rows. `now` is printed first, in seconds.
std::vector<std::string> PlainLines(const CUIData& response, double now);

// A price as text: at least two decimals, three when the third is not 0.
std::string FormatPrice(double value);

// Text from the plug-in made safe for a terminal: control characters (C0, DEL and C1)
// and bytes that are not well-formed UTF-8 become "?", and the result is cut to at most
// `maxBytes` bytes without splitting a UTF-8 sequence.
std::string SafeText(const std::string& text, std::size_t maxBytes);

}  // namespace host

#endif  // ZIDIDIRERA_HOST_BOARD_H_
