// How quote-host shows what it receives: JSON lines, plain lines, or the live board.
// Each view writes to one stream; only the host's main loop calls it.
#ifndef ZIDIDIRERA_HOST_VIEWS_H_
#define ZIDIDIRERA_HOST_VIEWS_H_

#include <cstdio>
#include <memory>

#include "host/board.h"
#include "norvale/norvale_base.h"

namespace host {

class CHostView {
 public:
  explicit CHostView(std::FILE* out) : m_out(out) {}
  CHostView(const CHostView&) = delete;
  CHostView& operator=(const CHostView&) = delete;
  virtual ~CHostView() = default;
  // One response, after `board` has taken it; `now` in seconds since the start.
  virtual void Show(const CUIData& response, const CQuoteBoard& board, double now) = 0;
  // Called often while streaming, with or without new responses.
  virtual void Refresh(const CQuoteBoard& /*board*/, double /*now*/) {}
  // The last call, when the host is done.
  virtual void Finish(const CQuoteBoard& /*board*/, double /*now*/) {}
  // Whether it shows the plug-in's connection state, which the host then asks for.
  virtual bool ShowsConnection() const { return false; }

  // Whether a write to the stream failed (a full disk, a closed stream, a reader that
  // went away), and the errno it failed with. What follows a failure is not shown.
  bool Failed() const { return m_failed; }
  int Error() const { return m_error; }

 protected:
  std::FILE* Out() const { return m_out; }
  // Flushes what was written and notes whether any of it failed.
  void Flush();

 private:
  std::FILE* m_out;
  bool m_failed = false;
  int m_error = 0;
};

// Every response as one JSON object on a line of its own (CUIData::ToJson).
std::unique_ptr<CHostView> MakeJsonView(std::FILE* out);
// One line per quote row as it arrives, and a count of responses at the end.
std::unique_ptr<CHostView> MakePlainView(std::FILE* out);
// The board, redrawn in place with ANSI escape sequences as quotes arrive, under a
// header with the plug-in's connection state.
std::unique_ptr<CHostView> MakeBoardView(std::FILE* out, const BoardView& look);

}  // namespace host

#endif  // ZIDIDIRERA_HOST_VIEWS_H_
