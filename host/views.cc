#include "host/views.h"

#include <cerrno>
#include <string>

namespace host {

// The errno of the failed write: fflush's own, or that of the write that failed before
// it, on a line-buffered stream.
void CHostView::Flush() {
  // The stream's error flag stays set, so the m_failed test keeps the first recorded errno from
  // being overwritten by later calls.
  if ((std::fflush(m_out) != 0 || std::ferror(m_out) != 0) && !m_failed) {
    m_failed = true;
    m_error = errno;
  }
}

namespace {

constexpr double kMinRedrawSeconds = 0.1;  // coalesces a flush of many quotes
constexpr double kMaxRedrawSeconds = 1.0;  // keeps the clock and the ages moving

class CJsonView : public CHostView {
 public:
  explicit CJsonView(std::FILE* out) : CHostView(out) {}
  void Show(const CUIData& response, const CQuoteBoard&, double) override {
    if (Failed()) return;
    std::fputs(response.ToJson().c_str(), Out());
    std::fputc('\n', Out());
    Flush();
  }
};

class CPlainView : public CHostView {
 public:
  explicit CPlainView(std::FILE* out) : CHostView(out) {}
  void Show(const CUIData& response, const CQuoteBoard&, double now) override {
    if (Failed()) return;
    for (const std::string& line : PlainLines(response, now)) {
      std::fputs(line.c_str(), Out());
      std::fputc('\n', Out());
    }
    Flush();
  }
  void Finish(const CQuoteBoard& board, double) override {
    if (Failed()) return;
    std::fprintf(Out(), "responses %d (%d snapshot, %d pushed)\n", board.Responses(),
                 board.Snapshots(), board.Pushes());
    Flush();
  }
};

class CBoardView : public CHostView {
 public:
  CBoardView(std::FILE* out, const BoardView& look) : CHostView(out), m_look(look) {}
  ~CBoardView() override {
    if (m_started) std::fputs("\x1b[?25h", Out());  // the cursor back
    std::fflush(Out());
  }
  void Show(const CUIData&, const CQuoteBoard&, double) override { m_dirty = true; }
  void Refresh(const CQuoteBoard& board, double now) override {
    const double since = now - m_drawnAt;
    if (!m_started || (m_dirty && since >= kMinRedrawSeconds) || since >= kMaxRedrawSeconds) {
      Draw(board, now);
    }
  }
  void Finish(const CQuoteBoard& board, double now) override { Draw(board, now); }
  bool ShowsConnection() const override { return true; }

 private:
  void Draw(const CQuoteBoard& board, double now) {
    if (Failed()) return;
    if (!m_started) std::fputs("\x1b[?25l\x1b[2J", Out());  // hide the cursor, clear
    m_started = true;
    BoardView look = m_look;
    look.now = now;
    std::string frame = "\x1b[H";
    // Drawing over the old frame needs each line's tail erased, or a shorter line would leave old
    // characters behind; the final erase removes leftover rows when the board shrinks.
    for (const std::string& line : board.Render(look)) frame += line + "\x1b[K\n";
    frame += "\x1b[J";
    std::fputs(frame.c_str(), Out());
    Flush();
    m_drawnAt = now;
    m_dirty = false;
  }

  BoardView m_look;
  bool m_started = false;
  bool m_dirty = false;
  double m_drawnAt = 0;
};

}  // namespace

std::unique_ptr<CHostView> MakeJsonView(std::FILE* out) { return std::make_unique<CJsonView>(out); }

std::unique_ptr<CHostView> MakePlainView(std::FILE* out) {
  return std::make_unique<CPlainView>(out);
}

std::unique_ptr<CHostView> MakeBoardView(std::FILE* out, const BoardView& look) {
  return std::make_unique<CBoardView>(out, look);
}

}  // namespace host
