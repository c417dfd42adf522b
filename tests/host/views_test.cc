#include "host/views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/board.h"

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
  response.SetData("DATATYPE", 2032);
  response.SetData("To", "desk");
  return response;
}

// Drives a view as the host's loop does, then tells whether it noticed a failed write.
bool FailsOn(const ViewMaker& make, std::FILE* out) {
  const std::unique_ptr<host::CHostView> view = make(out);
  host::CQuoteBoard board;
  const CUIData response = Response();
  board.Take(response, 0.5);
  view->Show(response, board, 0.5);
  view->Refresh(board, 2.0);
  view->Finish(board, 3.0);
  return view->Failed();
}

// A stream that takes every write stands for a terminal or a file; one opened only for
// reading refuses every write, as a full disk, a closed stream or a reader that went
// away do.
TEST(HostViews, NoteAWriteTheStreamRefused) {
  const fs::path path = fs::temp_directory_path() / "zdr-views-test.txt";
  for (const ViewMaker& make : kMakers) {
    std::FILE* writable = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(writable, nullptr);
    EXPECT_FALSE(FailsOn(make, writable));
    std::fclose(writable);
    EXPECT_GT(fs::file_size(path), 0u);

    std::FILE* readOnly = std::fopen(path.string().c_str(), "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_TRUE(FailsOn(make, readOnly));
    std::fclose(readOnly);
  }
  fs::remove(path);
}

}  // namespace
