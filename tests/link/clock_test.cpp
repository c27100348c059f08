// The system clock the link waits by: monotonic, and a sleep lasts at least
// as long as asked.
#include <gtest/gtest.h>

#include "pelk/clock.h"

TEST(SystemClock, NeverGoesBackAndSleepsAtLeastTheTimeAsked) {
  pelk::Clock &clock = pelk::SystemClock();
  std::int64_t last = clock.NowMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = clock.NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
  const std::int64_t before = clock.NowMs();
  clock.SleepMs(50);
  EXPECT_GE(clock.NowMs() - before, 50);
  const std::int64_t still = clock.NowMs();
  clock.SleepMs(0);
  clock.SleepMs(-5);
  EXPECT_LT(clock.NowMs() - still, 50);
}
