#include "pelk/session_timers.h"

namespace pelk {

const char *TimerName(Timer timer) {
  switch (timer) {
    case Timer::RebootPause: return "reboot pause";
    case Timer::Reply: return "reply";
    case Timer::Quiet: return "quiet";
    case Timer::CopyGuard: return "copy guard";
    case Timer::ResendGap: return "resend gap";
    case Timer::ResumeGap: return "resume gap";
    case Timer::LengthHeld: return "length held";
    case Timer::VerifyHold: return "verify hold";
    case Timer::StepLimit: return "step limit";
    case Timer::BootDeadline: return "boot deadline";
  }
  return "?";
}

bool SessionTimers::OfExchange(Timer timer) {
  return timer != Timer::StepLimit && timer != Timer::BootDeadline;
}

void SessionTimers::Arm(Timer timer, std::int64_t atMs, std::int64_t nowMs) {
  if (OfExchange(timer)) StopExchange();
  at_[Index(timer)] = atMs;
  armedMs_[Index(timer)] = nowMs;
}

void SessionTimers::Stop(Timer timer) { at_[Index(timer)] = -1; }

void SessionTimers::StopExchange() {
  for (std::size_t i = 0; i < kTimerCount; ++i) {
    if (OfExchange(static_cast<Timer>(i))) at_[i] = -1;
  }
}

void SessionTimers::StopAll() { at_.fill(-1); }

bool SessionTimers::InGap() const {
  return Running(Timer::Quiet) || Running(Timer::CopyGuard) || Running(Timer::ResendGap) ||
         Running(Timer::ResumeGap) || Running(Timer::LengthHeld);
}

std::int64_t SessionTimers::NextMs() const {
  std::int64_t next = -1;
  for (const std::int64_t at : at_) {
    if (at >= 0 && (next < 0 || at < next)) next = at;
  }
  return next;
}

bool SessionTimers::TakeDue(std::int64_t nowMs, Timer *due) {
  std::size_t found = kTimerCount;
  for (std::size_t i = kTimerCount; i-- > 0;) {  // the beside timers first on a tie
    if (at_[i] < 0 || at_[i] > nowMs) continue;
    if (found == kTimerCount || at_[i] < at_[found]) found = i;
  }
  if (found == kTimerCount) return false;
  at_[found] = -1;
  waitedMs_[found] += nowMs - armedMs_[found];
  ++ranOut_[found];
  *due = static_cast<Timer>(found);
  return true;
}

}  // namespace pelk
