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
  virtual ~CHostView() = default;
  // One response, after `board` has taken it; `now` in seconds since the start.
  virtual void Show(const CUIData& response, const CQuoteBoard& board, double now) = 0;
  // Called often while streaming, with or without new responses.
  virtual void Refresh(const CQuoteBoard& /*board*/, double /*now*/) {}
  // The last call, when the host is done.
  virtual void Finish(const CQuoteBoard& /*board*/, double /*now*/) {}
};

// Every response as one JSON object on a line of its own (CUIData::ToJson).
std::unique_ptr<CHostView> MakeJsonView(std::FILE* out);
// One line per quote row as it arrives, and a count of responses at the end.
std::unique_ptr<CHostView> MakePlainView(std::FILE* out);
// The board, redrawn in place with ANSI escape sequences as quotes arrive.
std::unique_ptr<CHostView> MakeBoardView(std::FILE* out, const BoardView& look);

}  // namespace host

#endif  // ZIDIDIRERA_HOST_VIEWS_H_
