// The adaptive wait: RFC 6298's estimator, backoff, floor and ceiling.
#include <gtest/gtest.h>

#include "pelk/retransmit_timer.h"

using pelk::RetransmitTimer;

// The limits are given as first wait, floor, ceiling. Without limits the first wait is 200 ms.
TEST(RetransmitTimer, StartsAtTheInitialWait) {
  RetransmitTimer timer(RetransmitTimer::Limits{300, 20, 2000});
  EXPECT_EQ(timer.TimeoutMs(), 300);
  EXPECT_FALSE(timer.HasSample());
  EXPECT_EQ(RetransmitTimer().TimeoutMs(), 200);
}

TEST(RetransmitTimer, FollowsTheSmoothedRoundTripAndItsVariance) {
  RetransmitTimer timer(RetransmitTimer::Limits{200, 1, 5000});
  timer.OnSample(100);  // SRTT 100, RTTVAR 50: 100 + 4 * 50
  EXPECT_DOUBLE_EQ(timer.SmoothedMs(), 100);
  EXPECT_DOUBLE_EQ(timer.VarianceMs(), 50);
  EXPECT_EQ(timer.TimeoutMs(), 300);
  timer.OnSample(200);  // RTTVAR 3/4*50 + 1/4*100 = 62.5, SRTT 7/8*100 + 1/8*200 = 112.5
  EXPECT_DOUBLE_EQ(timer.VarianceMs(), 62.5);
  EXPECT_DOUBLE_EQ(timer.SmoothedMs(), 112.5);
  EXPECT_EQ(timer.TimeoutMs(), 363);  // 112.5 + 250, rounded up
  for (int i = 0; i < 200; ++i) timer.OnSample(10);
  // A steady round trip: the variance fades, the clock's 1 ms granularity stays.
  EXPECT_EQ(timer.TimeoutMs(), 11);
}

TEST(RetransmitTimer, KeepsToTheFloorAndTheCeiling) {
  RetransmitTimer timer(RetransmitTimer::Limits{200, 20, 1000});
  // The computed wait is far below 20 ms, so the floor decides.
  timer.OnSample(0.2);
  EXPECT_EQ(timer.TimeoutMs(), 20);
  RetransmitTimer slow(RetransmitTimer::Limits{200, 20, 1000});
  // 900 + 4 * 450 = 2700, cut to the ceiling of 1000.
  slow.OnSample(900);
  EXPECT_EQ(slow.TimeoutMs(), 1000);
}

TEST(RetransmitTimer, DoublesOnEveryTimeoutUntilAReplyComes) {
  RetransmitTimer timer(RetransmitTimer::Limits{200, 20, 1000});
  timer.OnSample(10);  // 10 + 4 * 5 = 30
  EXPECT_EQ(timer.TimeoutMs(), 30);
  timer.OnTimeout();
  EXPECT_EQ(timer.TimeoutMs(), 60);
  timer.OnTimeout();
  EXPECT_EQ(timer.TimeoutMs(), 120);
  // The base wait leaves the backoff out, so it stays at 30 while the timeout is at 120.
  EXPECT_EQ(timer.BaseTimeoutMs(), 30);
  // The ceiling is reached after six timeouts in all (30 * 64 = 1920). The many further ones show
  // that the doubling neither passes it nor overflows.
  for (int i = 0; i < 40; ++i) timer.OnTimeout();
  EXPECT_EQ(timer.TimeoutMs(), 1000);
  // A reply without a sample ends the backoff but leaves the estimate alone, so the wait is
  // exactly 30 again.
  timer.OnReply();
  EXPECT_EQ(timer.TimeoutMs(), 30);
  timer.OnTimeout();
  timer.OnSample(10);  // a fresh sample ends the backoff too
  // The second equal sample shrinks the variance to 3.75, giving 10 + 15 = 25. With the backoff
  // still on it would be 50.
  EXPECT_LE(timer.TimeoutMs(), 30);
}
