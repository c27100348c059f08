// The session's waits: what a timeout costs decides how long to wait, each
// kind learns on its own, and read lengths are held within the ceiling.
#include <gtest/gtest.h>

#include "pelk/exchange_waits.h"

using pelk::ExchangeWaits;
using pelk::RttEstimator;

TEST(ExchangeWaits, WaitsFollowWhatATimeoutCosts) {
  ExchangeWaits waits(RttEstimator::Limits{200, 3, 2000}, 5000);
  for (int i = 0; i < 50; ++i) {
    waits.Control().Sample(2);
    waits.Reads().Sample(2);
    waits.Writes().Sample(2);
  }
  EXPECT_EQ(waits.EraseMs(), 5000);
  // A read the pass can place waits close to the round trip; one at the
  // read-back's frontier, and a block, as long as a rewind and a read
  // forward to their place would take.
  EXPECT_LT(waits.ReadMs(false, 4096, 16), 10);
  EXPECT_GE(waits.ReadMs(true, 4096, 16), 2 + 2 * 257);
  EXPECT_GE(waits.WriteMs(4096, 16), 2 + 2 * 257);
  EXPECT_LT(waits.WriteMs(0, 16), 10);
  // A slow write lengthens only the writes' wait.
  waits.Writes().Late(400);
  EXPECT_GE(waits.WriteMs(0, 16), 500);
  EXPECT_LT(waits.ReadMs(false, 0, 16), 10);
  EXPECT_LT(waits.ControlMs(), 10);
  EXPECT_GE(waits.DataWaitMs(), 500);
}

TEST(ExchangeWaits, ReadLengthsAreHeldWhileAReplyMayComeWithinTwiceTheCeiling) {
  struct Case {
    const char *name;
    bool answered;
    std::int64_t copyHoldMs;
    std::int64_t holdMs;
  };
  const Case cases[] = {
      {"answered, no copies seen", true, 0, 20},
      {"answered, copies 60 ms late", true, 92, 92},
      {"answered, copies later than the ceiling", true, 9000, 4000},
      {"timed out", false, 0, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeWaits waits(RttEstimator::Limits{200, 3, 2000}, 5000);
    waits.Reads().Sample(1);
    EXPECT_EQ(waits.ReadHoldMs(c.answered, c.copyHoldMs), c.holdMs);
  }
}
