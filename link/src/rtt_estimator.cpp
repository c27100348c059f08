#include "pelk/rtt_estimator.h"

#include <algorithm>
#include <cmath>

namespace pelk {

namespace {

// Times are whole milliseconds, so the clock's granularity G is 1 ms.
constexpr double kGranularityMs = 1.0;
// Doubling stops here; the ceiling caps the wait long before anyway.
constexpr int kMaxBackoff = 16;
// A patient wait leaves this margin over the slowest reply seen.
constexpr double kSlowMargin = 1.25;
constexpr double kSlowSlackMs = 2.0;
// The slowest reply is halved after this many replies in a row that each
// came in under half of it.
constexpr int kForgetAfter = 32;

}  // namespace

RttEstimator::RttEstimator() : RttEstimator(Limits{}) {}

RttEstimator::RttEstimator(Limits limits) : limits_(limits) {
  if (limits_.minMs < 1) limits_.minMs = 1;
  if (limits_.maxMs < limits_.minMs) limits_.maxMs = limits_.minMs;
  if (limits_.initialMs < 1) limits_.initialMs = 1;
}

int RttEstimator::Clamp(double ms, int floorMs) const {
  if (!(ms >= floorMs)) return floorMs;  // NaN too
  if (ms >= limits_.maxMs) return limits_.maxMs;
  // Rounding up keeps the wait from falling short; the 1e-9 stops rounding noise just above 200
  // from giving 201.
  return static_cast<int>(std::ceil(ms - 1e-9));
}

int RttEstimator::WaitMs() const {
  const double base = hasSample_ ? srtt_ + std::max(kGranularityMs, 4 * rttvar_)
                                 : static_cast<double>(limits_.initialMs);
  return Clamp(base * std::ldexp(1.0, backoff_), std::min(limits_.minMs, limits_.maxMs));
}

int RttEstimator::PatientWaitMs(double recoveryMs) const {
  // A slowest reply of 100 ms gives 127 ms here.
  const double slow = slowest_ > 0 ? slowest_ * kSlowMargin + kSlowSlackMs : 0;
  return Clamp(std::max({static_cast<double>(WaitMs()), slow, recoveryMs}), limits_.minMs);
}

void RttEstimator::Sample(double rttMs) {
  if (!(rttMs >= 0)) rttMs = 0;
  if (!hasSample_) {
    srtt_ = rttMs;
    rttvar_ = rttMs / 2;
    hasSample_ = true;
  } else {
    rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - rttMs);
    srtt_ = 0.875 * srtt_ + 0.125 * rttMs;
  }
  Slow(rttMs);
  backoff_ = 0;
}

void RttEstimator::Slow(double rttMs) {
  if (rttMs * 2 > slowest_) {
    // The slow spot came again (or a new one): remembered afresh.
    slowest_ = std::max(slowest_, rttMs);
    fastInARow_ = 0;
  } else if (++fastInARow_ >= kForgetAfter) {
    slowest_ /= 2;
    fastInARow_ = 0;
  }
}

void RttEstimator::Spurious(double rttMs) {
  if (!(rttMs >= 0)) rttMs = 0;
  if (!hasSample_) {
    Sample(rttMs);
    return;
  }
  srtt_ = std::max(srtt_, rttMs);
  rttvar_ = std::max(rttvar_, rttMs / 2);
  Slow(rttMs);
  backoff_ = 0;
}

void RttEstimator::Late(double rttMs) {
  if (rttMs >= 0) Slow(rttMs);
  backoff_ = 0;
}

void RttEstimator::Timeout() {
  if (backoff_ < kMaxBackoff) ++backoff_;
}

void RttEstimator::Answered() { backoff_ = 0; }

}  // namespace pelk
