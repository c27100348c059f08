// Monotonic time and sleeping, replaceable in tests.
#pragma once

#include <cstdint>

namespace pelk {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() = 0;  // monotonic milliseconds
  virtual void SleepMs(int ms) = 0;
};

// steady_clock and nanosleep; shared by everyone who needs no fake.
Clock &SystemClock();

}  // namespace pelk
