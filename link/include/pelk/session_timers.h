// The device session's timers, each named for the one thing it waits for.
// An exchange is in one phase at a time, so at most one of its timers runs
// (arming one stops the other); the step's time limit and the boot deadline
// run beside it. What each timer waited before it ran out is counted, by
// name, for the run's report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelk {

enum class Timer {
  // The exchange's timers.
  RebootPause,  // after 'X', before the first 'Q'
  Reply,        // the reply to the request in flight
  Quiet,        // before a CR-answered request: a stale reply may still be on its way
  CopyGuard,    // before a 1-byte-reply request: a copy of the last 1-byte reply may still come
  ResendGap,    // a request's wait ended: its late reply may still come before it goes again
  ResumeGap,    // a block's wait ended: its late reply may still come before the rewind
  LengthHeld,   // a read waits for a length that no reply may still come to
  VerifyHold,   // before the verify's reads: a copy of the last 'e' or 'B' may still reach the device
  // Beside them.
  StepLimit,     // a data step's backstop
  BootDeadline,  // from 'X' until the boot-loader must have answered
};
constexpr std::size_t kTimerCount = 10;

// "reboot pause", "reply", "quiet", "copy guard", "resend gap",
// "resume gap", "length held", "verify hold", "step limit", "boot deadline".
const char *TimerName(Timer timer);

class SessionTimers {
 public:
  // An exchange's timer replaces the exchange timer running.
  void Arm(Timer timer, std::int64_t atMs, std::int64_t nowMs);
  void Stop(Timer timer);
  void StopExchange();  // the exchange's timer, whichever runs
  void StopAll();

  bool Running(Timer timer) const { return at_[Index(timer)] >= 0; }
  // One of the gaps before a request runs: a late or stale reply may come.
  bool InGap() const;
  // The earliest deadline, -1 when none runs.
  std::int64_t NextMs() const;
  // The timer due at `nowMs` (the earliest; the beside ones first on a
  // tie), stopped and counted as run out. False if none is due.
  bool TakeDue(std::int64_t nowMs, Timer *due);

  // Waited in all by timers of this name that ran out, and how often.
  std::int64_t WaitedMs(Timer timer) const { return waitedMs_[Index(timer)]; }
  unsigned RanOut(Timer timer) const { return ranOut_[Index(timer)]; }

 private:
  static std::size_t Index(Timer timer) { return static_cast<std::size_t>(timer); }
  static bool OfExchange(Timer timer);

  std::array<std::int64_t, kTimerCount> at_{{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
  std::array<std::int64_t, kTimerCount> armedMs_{};
  std::array<std::int64_t, kTimerCount> waitedMs_{};
  std::array<unsigned, kTimerCount> ranOut_{};
};

}  // namespace pelk
