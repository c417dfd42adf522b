/*
 * Keeps the newest row of each instrument and turns it into lines of text. CQuoteBoard::Take sorts
 * what comes in: a status replaces the stored one, while another response is counted and its rows
 * go to TakeRow, which files them under their RowKey. Render only reads that state, building a
 * header and then one block per instrument, with prices marked against the update before.
 * PlainLines needs no board and formats a single response. Text cells pass through SafeText before
 * they reach a line.
 */
#include "host/board.h"

#include <cmath>
#include <cstdio>

namespace host {
namespace {

constexpr int kLevels = 10;
// Price field ids of levels 1 to 10; each volume's id is the price's plus one.
constexpr int kSide1Prices[kLevels] = {24, 26, 28, 150, 154, 102, 106, 110, 114, 118};
// The ids follow no single step, hence the tables: level 3 is 32 with its volume in 33, level 4 is
// 152 with 153. Both arrays need kLevels entries in level order, because a left-out entry would be
// 0 and make the board look up field "0".
constexpr int kSide2Prices[kLevels] = {30, 32, 34, 152, 156, 104, 108, 112, 116, 120};
// Values outside the depth, each after its label.
struct NamedField {
  const char* id;
  const char* label;
};
// The labels carry their own spacing, since RenderInstrument joins label and value with nothing
// between. "70" has only " / " so that it reads as the second half of the limits pair.
constexpr NamedField kOtherFields[] = {{"6", "  prev "}, {"7", "  open "},    {"8", "  high "},
                                       {"9", "  low "},  {"69", "  limits "}, {"70", " / "}};

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";

// `format` must take exactly one double. Text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Right-aligns within `width`, which is a minimum: longer text stays whole up to 127 bytes. The
// width counts bytes, so text with multi-byte characters gets fewer blanks than its columns would
// need.
std::string Padded(const std::string& text, int width) {
  char out[128];
  std::snprintf(out, sizeof out, "%*s", width, text.c_str());
  return out;
}

int Column(const CDataTable& table, const std::string& id) { return table.FindColumn(id); }

std::string CellText(const CDataTable& table, int row, const std::string& id) {
  const int col = Column(table, id);
  switch (table.GetItemKind(row, col)) {
    case NorvaleKind::kDouble:
      return FormatPrice(table.GetItemDouble(row, col));
    case NorvaleKind::kInteger:
      return std::to_string(table.GetItemLong(row, col));
    case NorvaleKind::kEmpty:
      // An empty cell shows as a dash, so that it cannot be read as a price or volume of zero.
      return "-";
    default:
      return SafeText(table.GetItemText(row, col), 24);
  }
}

// -1, 0 or 1: how the cell moved since the previous update; 0 without one.
int Move(const CDataTable& table, int row, const CDataTable& before, int beforeRow,
         const std::string& id) {
  // The previous row stays -1 until an instrument's second update, so this returns before anything
  // is looked up in a table that was never filled.
  if (beforeRow < 0) return 0;
  // Each table is asked for its own column, so the comparison does not rely on both having the
  // same column order.
  const int col = Column(table, id);
  const int beforeCol = Column(before, id);
  // A cell that fills or empties between two updates counts as no move, as one side has no value
  // to compare.
  if (table.GetItemKind(row, col) == NorvaleKind::kEmpty ||
      before.GetItemKind(beforeRow, beforeCol) == NorvaleKind::kEmpty) {
    return 0;
  }
  const double now = table.GetItemDouble(row, col);
  const double then = before.GetItemDouble(beforeRow, beforeCol);
  return now > then ? 1 : (now < then ? -1 : 0);
}

// Expects text that is already padded. The escape sequences add 9 bytes (5 for the colour, 4 for
// the reset), which Padded would count as visible width.
std::string Coloured(const std::string& text, int move, bool colour) {
  if (!colour || move == 0) return text;
  return (move > 0 ? kGreen : kRed) + text + kReset;
}

std::string KindName(const CUIData& response) {
  const long type = response.GetDataLong("DATATYPE");
  if (type == kSnapshotDataType) return "snapshot";
  if (type == kPushDataType) return "push";
  return "datatype " + std::to_string(type);
}

// The fixed width keeps plain lines aligned: 12.5 gives "[  12.50 s]".
std::string Elapsed(double now) { return "[" + Padded(Format("%.2f", now), 7) + " s]"; }

}  // namespace

// The lookup compares text, so the number must be written exactly as in the map. The result points
// to a string literal and stays valid for the whole run.
const char* MarketName(const std::string& number) {
  static const std::map<std::string, const char*> names = {
      {"16", "USHI"}, {"17", "USHA"}, {"18", "USHB"}, {"19", "USHD"}, {"20", "USHJ"},
      {"21", "USHP"}, {"22", "USHT"}, {"32", "USZI"}, {"33", "USZA"}, {"34", "USZB"},
      {"35", "USZD"}, {"36", "USZJ"}, {"37", "USZP"}};
  const auto found = names.find(number);
  return found != names.end() ? found->second : "?";
}

std::string FormatPrice(double value) {
  // Infinities, NaN and huge values skip the fixed-point form, which would print hundreds of
  // digits for the largest doubles; 1e15 becomes "1e+15".
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return Format("%.6g", value);
  std::string text = Format("%.3f", value);
  // Only one zero is dropped, which leaves two decimals: 10.5 goes from "10.500" to "10.50", while
  // 10.125 keeps all three.
  if (text.back() == '0') text.pop_back();
  return text;
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does
// (a stray continuation byte, a cut-off or overlong sequence, a surrogate, a code point
// beyond U+10FFFF).
std::size_t SequenceLength(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // upwards lies beyond U+10FFFF, so none of them can lead a sequence.
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  // Keeps the reads of text[at + k] below inside the string. The subtraction cannot wrap, as the
  // caller passes an `at` below the size.
  if (length == 0 || text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  }
  // The second byte bounds what the lead allows: no overlong forms, no surrogates.
  const auto second = static_cast<unsigned char>(length > 1 ? text[at + 1] : 0);
  // For example E0 80 80 would spell U+0000 in three bytes, ED A0 80 is the surrogate U+D800, and
  // F4 90 80 80 is U+110000.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

}  // namespace

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, which some terminals obey as
// they obey ESC sequences) become "?", and so does every byte outside a well-formed
// UTF-8 sequence, which an 8-bit terminal may take for a C1 control.
std::string SafeText(const std::string& text, std::size_t maxBytes) {
  std::string out;
  // The output never outgrows the input, since each "?" replaces at least one byte.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceLength(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    // In UTF-8 the C1 controls are C2 80 to C2 9F. Testing the length first ensures that the
    // second byte exists before it is read.
    const bool control =
        lead < 0x20 || lead == 0x7f ||
        (lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[at + 1]) < 0xA0);
    if (length == 0 || control) {
      out += '?';
    } else {
      out.append(text, at, length);
    }
    // After an ill-formed byte the scan moves on by one only, so the next byte gets its own
    // chance: E4 followed by "A" gives "?A". A two-byte control is skipped whole and leaves one
    // "?".
    at += length == 0 ? 1 : length;
  }
  if (out.size() <= maxBytes) return out;
  // `cut` is the index of the first byte to drop. With two three-byte characters and a limit of 4,
  // byte 4 is a continuation, so the cut moves to 3 and the first character stays whole.
  std::size_t cut = maxBytes;
  // Back off over UTF-8 continuation bytes so that no sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

// The key is the raw cell text, because HasCode and HasPush compare it with codes as requested.
// Whoever prints it must pass it through SafeText.
std::string RowKey(const CDataTable& table, int row) {
  return table.GetItemText(row, table.FindColumn("4")) + ":" +
         table.GetItemText(row, table.FindColumn("3"));
}

void CQuoteBoard::Take(const CUIData& response, double now) {
  if (ReadStatus(response, m_status)) {
    m_statusAt = now;
    ++m_statuses;
    return;
  }
  // Types other than snapshot and push count here alone, so this total can exceed the sum of the
  // other two. A response without a table is counted too.
  ++m_responses;
  const long type = response.GetDataLong("DATATYPE");
  if (type == kSnapshotDataType) ++m_snapshots;
  if (type == kPushDataType) ++m_pushes;
  CDataTable table;
  if (!response.GetDataShared("Table", table)) return;
  for (int row = 0; row < table.GetRowCount(); ++row) {
    TakeRow(table, row, type == kPushDataType, now);
  }
}

void CQuoteBoard::TakeRow(const CDataTable& table, int row, bool pushed, double now) {
  const std::string key = RowKey(table, row);
  auto found = m_indexByKey.find(key);
  if (found == m_indexByKey.end()) {
    // The size before the append is the index of the element added next. Indexes stay valid when
    // the vector grows, and no instrument is ever removed.
    found = m_indexByKey.emplace(key, m_instruments.size()).first;
    m_instruments.emplace_back();
    m_instruments.back().key = key;
  }
  Instrument& item = m_instruments[found->second];
  // The current row must be saved before it is overwritten, or Move would compare it with itself.
  // If one table holds a key twice, the later row wins and the earlier becomes the previous one.
  if (item.updates > 0) {
    item.previousTable = item.table;
    item.previousRow = item.row;
  }
  item.table = table;
  item.row = row;
  ++item.updates;
  if (pushed) ++item.pushes;
  item.lastUpdate = now;
}

bool CQuoteBoard::HasCode(const std::string& requested) const {
  if (requested.find(':') != std::string::npos) return m_indexByKey.count(requested) > 0;
  // The colon ends the code, so "60000" does not match "600000:17".
  const std::string prefix = requested + ":";
  for (const Instrument& item : m_instruments) {
    if (item.key.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool CQuoteBoard::HasPush(const std::string& key) const {
  const auto found = m_indexByKey.find(key);
  return found != m_indexByKey.end() && m_instruments[found->second].pushes > 0;
}

std::vector<std::string> CQuoteBoard::Render(const BoardView& view) const {
  std::string header = "ZiDidiRera quotes  client " + SafeText(view.client, 24) + "  " +
                       ConnectionHeader(view.now) + "  responses " + std::to_string(m_responses) +
                       " (" + std::to_string(m_snapshots) + " snapshot, " +
                       std::to_string(m_pushes) + " pushed)  " + Format("%.1f", view.now);
  // Completes the elapsed time in front of it, as in "12.5 of 30 s", or just "12.5 s" without a
  // limit.
  header += view.seconds >= 0 ? " of " + Format("%g", view.seconds) + " s" : " s";
  std::vector<std::string> out = {view.colour ? kBold + header + kReset : header, ""};
  for (const Instrument& item : m_instruments) RenderInstrument(item, view, out);
  if (m_instruments.empty()) out.push_back("(no quotes yet)");
  if (view.seconds < 0) out.push_back("Ctrl-C unsubscribes and ends.");
  return out;
}

std::string CQuoteBoard::ConnectionHeader(double now) const {
  if (m_statuses == 0) return "connection unknown (no status)";
  // The status age is passed in milliseconds, while the board's clock runs in seconds: a status
  // taken at 12.0 is 500 old at 12.5.
  return ConnectionText(m_status, (now - m_statusAt) * 1000);
}

void CQuoteBoard::RenderInstrument(const Instrument& item, const BoardView& view,
                                   std::vector<std::string>& out) const {
  const CDataTable& t = item.table;
  const int r = item.row;
  const auto move = [&](const std::string& id) {
    return Move(t, r, item.previousTable, item.previousRow, id);
  };
  std::string title = SafeText(item.key, 14) + "  " +
                      MarketName(t.GetItemText(r, t.FindColumn("3"))) + "  " +
                      SafeText(t.GetItemText(r, t.FindColumn("55")), 16);
  // Fills the title to 35 bytes so that "last" starts at the same place in each block; a longer
  // title is not cut. This comes before the bold codes, which would count as length.
  if (title.size() < 35) title.append(35 - title.size(), ' ');
  out.push_back((view.colour ? kBold + title + kReset : title) + "last" +
                Coloured(Padded(CellText(t, r, "10"), 9), move("10"), view.colour) + "  vol" +
                Padded(CellText(t, r, "1"), 10) + Padded(std::to_string(item.updates), 5) +
                " upd " + Format("%.1f", view.now - item.lastUpdate) + " s ago");
  std::string others;
  for (const NamedField& field : kOtherFields) others += field.label + CellText(t, r, field.id);
  out.push_back(others);
  out.push_back(Padded("level", 7) + Padded("bid (side 1)", 16) + Padded("volume", 13) +
                Padded("ask (side 2)", 16) + Padded("volume", 13));
  for (int level = 0; level < kLevels; ++level) {
    const std::string p1 = std::to_string(kSide1Prices[level]);
    const std::string p2 = std::to_string(kSide2Prices[level]);
    const std::string v1 = std::to_string(kSide1Prices[level] + 1);
    const std::string v2 = std::to_string(kSide2Prices[level] + 1);
    // Only the prices are compared and coloured, the volumes stay plain. Level 4 of side 1 reads
    // its price from "150" and its volume from "151".
    out.push_back(Padded(std::to_string(level + 1), 7) +
                  Coloured(Padded(CellText(t, r, p1), 16), move(p1), view.colour) +
                  Padded(CellText(t, r, v1), 13) +
                  Coloured(Padded(CellText(t, r, p2), 16), move(p2), view.colour) +
                  Padded(CellText(t, r, v2), 13));
  }
  out.push_back("");
}

std::vector<std::string> PlainLines(const CUIData& response, double now) {
  const std::string lead = Elapsed(now) + " " + KindName(response);
  CDataTable t;
  // A missing table and an empty one give the same single line, so a response without quotes still
  // leaves a trace in the output.
  if (!response.GetDataShared("Table", t) || t.GetRowCount() == 0) {
    return {lead + " " + SafeText(response.GetDataString("Topic"), 32) + " (no rows)"};
  }
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(t.GetRowCount()));
  for (int r = 0; r < t.GetRowCount(); ++r) {
    // "24" and "30" are the level 1 prices from the depth tables above, each followed by its
    // volume in the next id.
    lines.push_back(lead + " " + SafeText(RowKey(t, r), 32) + " " +
                    SafeText(t.GetItemText(r, t.FindColumn("55")), 20) + " last " +
                    CellText(t, r, "10") + " vol " + CellText(t, r, "1") + " side1 " +
                    CellText(t, r, "24") + " x " + CellText(t, r, "25") + " side2 " +
                    CellText(t, r, "30") + " x " + CellText(t, r, "31"));
  }
  return lines;
}

}  // namespace host
