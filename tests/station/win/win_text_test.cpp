// The station's Windows error texts: "what path: the system's words (error N)",
// the words without their line end and final full stop.
#include <gtest/gtest.h>

#include "win/win_text.h"

namespace pelk::station {
namespace {

TEST(StationWindowsText, ErrorNamesWhatPathWordsAndNumber) {
  std::string words = WindowsErrorWords(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(words.empty());
  if (words.back() == '.') words.pop_back();
  EXPECT_EQ(WindowsErrorText("cannot open", "C:\\log\\a.jsonl", ERROR_FILE_NOT_FOUND),
            "cannot open C:\\log\\a.jsonl: " + words + " (error 2)");
  EXPECT_EQ(WindowsErrorText("cannot lock", "x", 0x2000FFFFu), "cannot lock x: error (error 536936447)");
}

}  // namespace
}  // namespace pelk::station
