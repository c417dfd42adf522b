#include "host/views.h"

#include <string>

namespace host {
namespace {

constexpr double kMinRedrawSeconds = 0.1;  // coalesces a flush of many quotes
constexpr double kMaxRedrawSeconds = 1.0;  // keeps the clock and the ages moving

class CJsonView : public CHostView {
 public:
  explicit CJsonView(std::FILE* out) : m_out(out) {}
  void Show(const CUIData& response, const CQuoteBoard&, double) override {
    std::fputs(response.ToJson().c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
  }

 private:
  std::FILE* m_out;
};

class CPlainView : public CHostView {
 public:
  explicit CPlainView(std::FILE* out) : m_out(out) {}
  void Show(const CUIData& response, const CQuoteBoard&, double now) override {
    for (const std::string& line : PlainLines(response, now)) {
      std::fputs(line.c_str(), m_out);
      std::fputc('\n', m_out);
    }
    std::fflush(m_out);
  }
  void Finish(const CQuoteBoard& board, double) override {
    std::fprintf(m_out, "responses %d (%d snapshot, %d pushed)\n", board.Responses(),
                 board.Snapshots(), board.Pushes());
    std::fflush(m_out);
  }

 private:
  std::FILE* m_out;
};

class CBoardView : public CHostView {
 public:
  CBoardView(std::FILE* out, const BoardView& look) : m_out(out), m_look(look) {}
  ~CBoardView() override {
    if (m_started) std::fputs("\x1b[?25h", m_out);  // the cursor back
    std::fflush(m_out);
  }
  void Show(const CUIData&, const CQuoteBoard&, double) override { m_dirty = true; }
  void Refresh(const CQuoteBoard& board, double now) override {
    const double since = now - m_drawnAt;
    if (!m_started || (m_dirty && since >= kMinRedrawSeconds) || since >= kMaxRedrawSeconds) {
      Draw(board, now);
    }
  }
  void Finish(const CQuoteBoard& board, double now) override { Draw(board, now); }

 private:
  void Draw(const CQuoteBoard& board, double now) {
    if (!m_started) std::fputs("\x1b[?25l\x1b[2J", m_out);  // hide the cursor, clear
    m_started = true;
    BoardView look = m_look;
    look.now = now;
    std::string frame = "\x1b[H";
    for (const std::string& line : board.Render(look)) frame += line + "\x1b[K\n";
    frame += "\x1b[J";
    std::fputs(frame.c_str(), m_out);
    std::fflush(m_out);
    m_drawnAt = now;
    m_dirty = false;
  }

  std::FILE* m_out;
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
