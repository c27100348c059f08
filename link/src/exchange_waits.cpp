#include "pelk/exchange_waits.h"

#include <algorithm>

namespace pelk {

namespace {

// Copies of a reply usually come within a few tens of ms: until copies
// were seen, an answered read's length stays taken this long at least.
constexpr std::int64_t kShortestHoldMs = 20;
// A read that timed out before any reply came late holds its length this
// long at least.
constexpr std::int64_t kUnansweredHoldMs = 100;
constexpr double kShortestDataWaitMs = 5;
// A data step's time limit grows by this many patient waits per block.
constexpr int kStepWaitsPerBlock = 25;
// How late a copy may come when none was measured yet.
constexpr std::int64_t kAssumedCopyDelayMs = 100;
// flasher-cli's wait for one reply: no exchange gives up sooner.
constexpr std::int64_t kConsoleWaitMs = 1500;
// A held length or a copy's guard leaves this margin over what was seen.
constexpr double kHoldMargin = 1.5;
constexpr std::int64_t kHoldSlackMs = 2;

}  // namespace

ExchangeWaits::ExchangeWaits(RttEstimator::Limits limits, int eraseWaitMs)
    : limits_(limits), eraseWaitMs_(eraseWaitMs), control_(limits), writes_(limits), reads_(limits) {}

std::int64_t ExchangeWaits::WithMargin(std::int64_t ms) {
  return static_cast<std::int64_t>(static_cast<double>(ms) * kHoldMargin) + kHoldSlackMs;
}

std::int64_t ExchangeWaits::LastSendWaitMs(std::int64_t waitMs, std::int64_t firstSentMs,
                                           std::int64_t nowMs) const {
  const std::int64_t rest = std::min<std::int64_t>(firstSentMs + kConsoleWaitMs - nowMs, limits_.maxMs);
  return std::max(waitMs, rest);
}

std::int64_t ExchangeWaits::RestartResendWaitMs(std::int64_t waitMs, std::int64_t firstSentMs,
                                                std::int64_t nowMs) {
  return std::max<std::int64_t>(1, std::min(waitMs, firstSentMs + kConsoleWaitMs - nowMs));
}

bool ExchangeWaits::RestartOver(std::int64_t firstSentMs, std::int64_t nowMs) {
  return nowMs - firstSentMs >= kConsoleWaitMs;
}

int ExchangeWaits::EraseMs(int sends) const {
  return sends <= 1 ? std::min(eraseWaitMs_, static_cast<int>(kConsoleWaitMs)) : eraseWaitMs_;
}

std::int64_t ExchangeWaits::CopyGuardMs(bool copiesSeen, std::int64_t copyDelayMs,
                                        std::int64_t differenceGuardMs) {
  return std::max(CopyHoldMs(copiesSeen, copyDelayMs), differenceGuardMs);
}

std::int64_t ExchangeWaits::CopyHoldMs(bool copiesSeen, std::int64_t copyDelayMs) {
  return copiesSeen ? WithMargin(copyDelayMs) : 0;
}

std::int64_t ExchangeWaits::DifferenceGuardMs() const {
  return std::max<std::int64_t>(kAssumedCopyDelayMs, writes_.PatientWaitMs(0));
}

std::int64_t ExchangeWaits::StepLimitMs(int baseMs, std::size_t blocks) const {
  return baseMs + static_cast<std::int64_t>(static_cast<double>(blocks * kStepWaitsPerBlock) * DataWaitMs());
}

double ExchangeWaits::RecoveryMs(std::size_t address, unsigned blockSize, unsigned walkWindow) const {
  const double control = control_.HasSample() ? control_.SmoothedMs() : 0;
  const double read = reads_.HasSample() ? reads_.SmoothedMs() : 0;
  const std::size_t block = blockSize > 0 ? blockSize : 1;
  const std::size_t window = walkWindow > 0 ? walkWindow : 1;
  // The reads go `window` at a time: one round trip per window of blocks.
  const std::size_t rounds = (address / block + window) / window;
  return control + read * static_cast<double>(rounds);
}

int ExchangeWaits::WriteMs(std::size_t address, unsigned blockSize, unsigned walkWindow) const {
  return writes_.PatientWaitMs(RecoveryMs(address, blockSize, walkWindow));
}

int ExchangeWaits::ReadMs(bool frontier, std::size_t highest, unsigned blockSize) const {
  return frontier ? reads_.PatientWaitMs(RecoveryMs(highest, blockSize, 1)) : reads_.WaitMs();
}

std::int64_t ExchangeWaits::ReadHoldMs(bool answered, std::int64_t copyHoldMs, bool lateSeen) const {
  const std::int64_t ceiling = limits_.maxMs;
  std::int64_t hold = 0;
  if (answered) {
    hold = std::max<std::int64_t>({kShortestHoldMs, static_cast<std::int64_t>(2 * reads_.SmoothedMs()),
                                   copyHoldMs});
  } else if (lateSeen) {
    // Held up to the ceiling: its late reply is still placed where it read,
    // and it teaches the patient wait.
    hold = std::max(2 * static_cast<std::int64_t>(reads_.WaitMs()), ceiling);
  } else {
    // No reply came late yet: a read that timed out was lost, most likely.
    // Its length is held a few times the slowest read seen, so that under
    // loss the lengths do not run out (a read that asks a held length goes
    // alone) while a reply a little slower than any before is still its own.
    hold = std::max<std::int64_t>(kUnansweredHoldMs, 4 * static_cast<std::int64_t>(reads_.PatientWaitMs(0)));
  }
  return std::min(hold, 2 * ceiling);
}

double ExchangeWaits::DataWaitMs() const {
  return std::max({kShortestDataWaitMs, static_cast<double>(reads_.PatientWaitMs(0)),
                   static_cast<double>(writes_.PatientWaitMs(0))});
}

}  // namespace pelk
