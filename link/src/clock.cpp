/*
 * Supplies the real clock: a monotonic millisecond count with an arbitrary zero, so only
 * differences between readings mean anything. SystemClock returns one shared instance.
 */
#include "pelk/clock.h"

#include <chrono>
#include <thread>

namespace pelk {

namespace {
class SteadyClock : public Clock {
 public:
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};
}  // namespace

Clock &SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace pelk
