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
  EXPECT_EQ(waits.EraseMs(1), 1500);
  EXPECT_EQ(waits.EraseMs(2), 5000);
  // A read the pass can place waits close to the round trip; one at the
  // read-back's frontier, and a block, as long as a rewind and a read
  // forward to their place would take.
  EXPECT_LT(waits.ReadMs(false, 4096, 16), 10);
  EXPECT_GE(waits.ReadMs(true, 4096, 16), 2 + 2 * 257);
  EXPECT_GE(waits.WriteMs(4096, 16, 1), 2 + 2 * 257);
  EXPECT_LT(waits.WriteMs(0, 16, 1), 10);
  // A slow write lengthens only the writes' wait.
  waits.Writes().Late(400);
  EXPECT_GE(waits.WriteMs(0, 16, 1), 500);
  EXPECT_LT(waits.ReadMs(false, 0, 16), 10);
  EXPECT_LT(waits.ControlMs(), 10);
  EXPECT_GE(waits.DataWaitMs(), 500);
}

// A lost block's wait is sized by the walk a timeout costs, and a walk keeps
// the read window's reads in flight: after walks that went W at a time, the
// wait is about a W-th of what it is one read at a time. The slowest write
// still sets a floor, however wide the window.
TEST(ExchangeWaits, ABlocksWaitFollowsTheWindowAWalkReadsIn) {
  ExchangeWaits waits(RttEstimator::Limits{200, 3, 2000}, 5000);
  for (int i = 0; i < 50; ++i) {
    waits.Control().Sample(5);
    waits.Reads().Sample(5);
    waits.Writes().Sample(5);
  }
  const std::size_t address = 320 * 16;
  const int alone = waits.WriteMs(address, 16, 1);
  EXPECT_GE(alone, 5 + 5 * 321);
  for (unsigned window : {2u, 4u, 16u}) {
    SCOPED_TRACE(window);
    const double expected = static_cast<double>(alone) / window;
    EXPECT_NEAR(waits.WriteMs(address, 16, window), expected, 0.15 * expected);
  }
  EXPECT_EQ(waits.WriteMs(address, 16, 0), alone) << "no window: one at a time";
  waits.Writes().Late(400);
  EXPECT_GE(waits.WriteMs(address, 16, 16), 500);
}

// A timed-out read holds its length to the ceiling only once a reply came
// late; before that, a few slowest reads: under loss the lengths would run
// out, and a read that asks a held length goes alone.
TEST(ExchangeWaits, ReadLengthsAreHeldWhileAReplyMayComeWithinTwiceTheCeiling) {
  struct Case {
    const char *name;
    bool answered;
    std::int64_t copyHoldMs;
    bool lateSeen;
    double slowestReadMs;  // 0: none but the round trip
    std::int64_t holdMs;
  };
  const Case cases[] = {
      {"answered, no copies seen", true, 0, false, 0, 20},
      {"answered, copies 60 ms late", true, 92, true, 0, 92},
      {"answered, copies later than the ceiling", true, 9000, true, 0, 4000},
      {"timed out after a late reply", false, 0, true, 0, 2000},
      {"timed out, nothing late yet", false, 0, false, 0, 100},
      {"timed out, nothing late yet, a read took 60 ms", false, 0, false, 60, 4 * 77},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeWaits waits(RttEstimator::Limits{200, 3, 2000}, 5000);
    waits.Reads().Sample(1);
    if (c.slowestReadMs > 0) waits.Reads().Late(c.slowestReadMs);
    EXPECT_EQ(waits.ReadHoldMs(c.answered, c.copyHoldMs, c.lateSeen), c.holdMs);
  }
}

// The console's floor: an exchange's last send waits until 1.5 s have
// passed since its first, but never past the ceiling, and never shortens a
// longer wait.
TEST(ExchangeWaits, TheLastSendWaitsOutTheConsolesWaitWithinTheCeiling) {
  struct Case {
    const char *name;
    int ceilingMs;
    std::int64_t waitMs, firstSentMs, nowMs, expected;
  };
  const Case cases[] = {
      {"short waits so far", 2000, 40, 0, 900, 600},
      {"a caller's lower ceiling", 300, 40, 0, 900, 300},
      {"its own wait is longer", 2000, 800, 0, 900, 800},
      {"already waited 1.5 s", 2000, 40, 0, 1700, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeWaits waits(RttEstimator::Limits{200, 3, c.ceilingMs}, 5000);
    EXPECT_EQ(waits.LastSendWaitMs(c.waitMs, c.firstSentMs, c.nowMs), c.expected);
  }
}

// Copies seen, or a difference that may have come of one, guard 1-byte
// requests and hold read lengths; nothing guards before either.
TEST(ExchangeWaits, CopiesGuardAndHoldByTheirLongestDelay) {
  EXPECT_EQ(ExchangeWaits::CopyGuardMs(false, 0, 0), 0);
  EXPECT_EQ(ExchangeWaits::CopyHoldMs(false, 60), 0);
  EXPECT_EQ(ExchangeWaits::CopyHoldMs(true, 60), 92);
  EXPECT_EQ(ExchangeWaits::CopyGuardMs(true, 60, 0), 92);
  EXPECT_EQ(ExchangeWaits::CopyGuardMs(true, 60, 300), 300);
  ExchangeWaits waits(RttEstimator::Limits{200, 3, 2000}, 5000);
  for (int i = 0; i < 20; ++i) waits.Writes().Sample(2);
  EXPECT_EQ(waits.DifferenceGuardMs(), 100) << "a copy assumed 100 ms late";
  waits.Writes().Late(400);
  EXPECT_GE(waits.DifferenceGuardMs(), 500) << "or the writes' patient wait";
  EXPECT_EQ(waits.GiveUpAfterMs(), 4000);
  EXPECT_GT(waits.StepLimitMs(60000, 100), waits.StepLimitMs(60000, 10));
  EXPECT_GE(waits.StepLimitMs(60000, 0), 60000);
}
