// The load lets events run at its first stored byte and then once per
// interval, not after every byte.
#include <gtest/gtest.h>

#include "load_yield.h"

namespace {

class FakeClock : public pelk::Clock {
 public:
  std::int64_t NowMs() override { return now; }
  void SleepMs(int ms) override { now += ms; }
  std::int64_t now = 1000;
};

TEST(LoadYieldTest, YieldsFirstThenOncePerInterval) {
  FakeClock clock;
  int yields = 0;
  LoadYield yield([&yields] { ++yields; }, clock, 5);
  yield();
  EXPECT_EQ(yields, 1);
  for (int i = 0; i < 1000; ++i) yield();  // the same millisecond
  EXPECT_EQ(yields, 1);
  clock.now += 4;
  yield();
  EXPECT_EQ(yields, 1);
  clock.now += 1;
  yield();
  EXPECT_EQ(yields, 2);
  clock.now += 100;
  yield();
  yield();
  EXPECT_EQ(yields, 3);
}

}  // namespace
