// The header's figures as text: counts, the aborted count only when there
// is one, the yield and the rate with "—" before any figure, the target.
#include <gtest/gtest.h>

#include "header_figures.h"

namespace pelk::stationgui {
namespace {

station::StationCounts Counts(int passed, int failed, int skipped, int aborted, int firstPass, int expect) {
  station::StationCounts counts;
  counts.passed = passed;
  counts.failed = failed;
  counts.skipped = skipped;
  counts.aborted = aborted;
  counts.firstPass = firstPass;
  counts.expect = expect;
  return counts;
}

TEST(HeaderFigures, CountsYieldRateAndTarget) {
  struct Case {
    station::StationCounts counts;
    double perHour;
    bool russian;
    HeaderFigures want;
  };
  const Case cases[] = {
      {Counts(0, 0, 0, 0, 0, 0), -1, false, {"0", "0", "0", "", u8"—", u8"—", "0"}},
      {Counts(3, 1, 2, 0, 3, 200), 411.6, false, {"3", "1", "2", "", "75.0 %", "412", "6 of 200"}},
      // An abort is shown, and counts in neither the yield nor the target.
      {Counts(3, 1, 0, 2, 2, 10), 0, true, {"3", "1", "0", "2", "50.0 %", "0", u8"4 из 10"}},
      {Counts(0, 0, 0, 1, 0, 0), -1, false, {"0", "0", "0", "1", u8"—", u8"—", "0"}},
  };
  for (const Case &c : cases) {
    const HeaderFigures got = FiguresOf(c.counts, c.perHour, c.russian);
    SCOPED_TRACE(c.want.expected + " / " + c.want.aborted);
    EXPECT_EQ(got.passed, c.want.passed);
    EXPECT_EQ(got.failed, c.want.failed);
    EXPECT_EQ(got.skipped, c.want.skipped);
    EXPECT_EQ(got.aborted, c.want.aborted);
    EXPECT_EQ(got.firstPassYield, c.want.firstPassYield);
    EXPECT_EQ(got.unitsPerHour, c.want.unitsPerHour);
    EXPECT_EQ(got.expected, c.want.expected);
  }
}

}  // namespace
}  // namespace pelk::stationgui
