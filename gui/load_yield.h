// Lets window events run during a load without paying a yield per stored
// byte: the first call yields, later ones only once the interval has passed.
#pragma once

#include <cstdint>
#include <functional>

#include "pelk/clock.h"

class LoadYield {
 public:
  static constexpr int kDefaultIntervalMs = 5;

  explicit LoadYield(std::function<void()> processEvents, pelk::Clock &clock = pelk::SystemClock(),
                     int intervalMs = kDefaultIntervalMs)
      : processEvents_(std::move(processEvents)), clock_(clock), intervalMs_(intervalMs) {}

  void operator()() {
    const std::int64_t now = clock_.NowMs();
    if (yielded_ && now - lastYieldMs_ < intervalMs_) return;
    yielded_ = true;
    lastYieldMs_ = now;
    processEvents_();
  }

 private:
  std::function<void()> processEvents_;
  pelk::Clock &clock_;
  int intervalMs_;
  bool yielded_ = false;
  std::int64_t lastYieldMs_ = 0;
};
