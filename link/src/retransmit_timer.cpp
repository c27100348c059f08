#include "pelk/retransmit_timer.h"

#include <algorithm>
#include <cmath>

namespace pelk {

namespace {

// Times are whole milliseconds, so the clock's granularity G is 1 ms.
constexpr double kGranularityMs = 1.0;
// Doubling stops here; the ceiling caps the wait long before anyway.
constexpr int kMaxBackoff = 16;

}  // namespace

RetransmitTimer::RetransmitTimer() : RetransmitTimer(Limits{}) {}

RetransmitTimer::RetransmitTimer(Limits limits) : limits_(limits) {
  if (limits_.minMs < 1) limits_.minMs = 1;
  if (limits_.maxMs < limits_.minMs) limits_.maxMs = limits_.minMs;
  rto_ = limits_.initialMs;
}

int RetransmitTimer::Clamp(double ms) const {
  if (!(ms >= limits_.minMs)) return limits_.minMs;  // NaN too
  if (ms >= limits_.maxMs) return limits_.maxMs;
  return static_cast<int>(std::ceil(ms - 1e-9));
}

int RetransmitTimer::BaseTimeoutMs() const { return Clamp(rto_); }

int RetransmitTimer::TimeoutMs() const {
  return Clamp(static_cast<double>(BaseTimeoutMs()) * std::ldexp(1.0, backoff_));
}

void RetransmitTimer::OnSample(double rttMs) {
  if (!(rttMs >= 0)) rttMs = 0;
  if (!hasSample_) {
    srtt_ = rttMs;
    rttvar_ = rttMs / 2;
    hasSample_ = true;
  } else {
    rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - rttMs);
    srtt_ = 0.875 * srtt_ + 0.125 * rttMs;
  }
  rto_ = srtt_ + std::max(kGranularityMs, 4 * rttvar_);
  backoff_ = 0;
}

void RetransmitTimer::OnTimeout() {
  if (backoff_ < kMaxBackoff) ++backoff_;
}

void RetransmitTimer::OnReply() { backoff_ = 0; }

}  // namespace pelk
