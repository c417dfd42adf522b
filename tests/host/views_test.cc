#include "host/views.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/board.h"
#include "platform/platform.h"
#include "zididirera/plugin_api.h"

namespace {

namespace fs = std::filesystem;

using ViewMaker = std::function<std::unique_ptr<host::CHostView>(std::FILE*)>;

const ViewMaker kMakers[] = {
    [](std::FILE* out) { return host::MakeJsonView(out); },
    [](std::FILE* out) { return host::MakePlainView(out); },
    [](std::FILE* out) { return host::MakeBoardView(out, host::BoardView()); },
};

CUIData Response() {
  CUIData response;
  response.SetData("DATATYPE", zididirera::kDataTickSnapshot);
  response.SetData("To", "desk");
  return response;
}

// Drives a view as the host's loop does; the errno of the failed write it noted, or -1
// when it noted none.
int WriteFailure(const ViewMaker& make, std::FILE* out) {
  const std::unique_ptr<host::CHostView> view = make(out);
  host::CQuoteBoard board;
  const CUIData response = Response();
  board.Take(response, 0.5);
  view->Show(response, board, 0.5);
  view->Refresh(board, 2.0);
  view->Finish(board, 3.0);
  return view->Failed() ? view->Error() : -1;
}

// A stream that takes every write stands for a terminal or a file; one opened only for
// reading refuses every write, as a full disk, a closed stream or a reader that went
// away do. The file lies beside the test program, apart from other builds' runs.
TEST(HostViews, NoteAWriteTheStreamRefused) {
  static const char anchor = 0;
  const fs::path path = fs::path(platform::ModuleFolderOf(&anchor)) / "views-test-output.txt";
  for (const ViewMaker& make : kMakers) {
    std::FILE* writable = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(writable, nullptr);
    EXPECT_EQ(WriteFailure(make, writable), -1);
    std::fclose(writable);
    EXPECT_GT(fs::file_size(path), 0u);

    std::FILE* readOnly = std::fopen(path.string().c_str(), "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_NE(WriteFailure(make, readOnly), -1);
    std::fclose(readOnly);
  }
  fs::remove(path);
}

// The reason given is that of the write that failed, also where the stream writes each
// line as it ends (a terminal) and the flush after it has nothing left to fail on.
TEST(HostViews, GiveTheReasonOfTheFailedWriteOnALineBufferedStream) {
#if defined(_WIN32)
  GTEST_SKIP() << "no device that refuses writes";
#else
  for (const ViewMaker& make : kMakers) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IOLBF, BUFSIZ);
    EXPECT_EQ(WriteFailure(make, full), ENOSPC);
    std::fclose(full);
  }
#endif
}

}  // namespace
