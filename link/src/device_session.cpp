// One device's run as a state machine, and the sequence of its steps. How
// it stays sound without sequence numbers:
//
// - What a datagram answers is decided in one place, the request ledger
//   (RequestLedger::Attribute): the request awaited, a late reply to an
//   earlier one, a copy, or a stranger. A copy or a late reply never
//   advances another exchange and never forces a rewind.
// - Every wait comes from the wait policy (ExchangeWaits): each kind of
//   exchange (control, write, read) has its own round-trip estimate, and
//   what a timeout costs decides how long to wait. Each timer has a name
//   and one meaning (SessionTimers).
// - Where the device's pointer may stand is the pointer model's
//   (DevicePointer, in the read pass); every 'A' goes out in one place.
// - The units: the exchanges (session/exchanges.cpp: send, gaps, resends,
//   acting on the ledger's word), the read passes (session/read_steps.cpp:
//   read-back, verify, a resume's read forward) and the erase and write
//   (session/write_step.cpp). This file sequences them.
// - Success needs every image byte proved by a read reply placed at exactly
//   one address; a backup holds only bytes read twice alike.
// - Every run ends: exchanges have a bounded number of sends, a step fails
//   after 2 x attempts rewinds in a row that gained nothing, and a data step
//   has a time limit as a backstop.
#include "pelk/device_session.h"

#include <cstdio>
#include <utility>

#include "pelk/protocol.h"
#include "session/core.h"

namespace pelk {

const char *StepName(SessionStep step) {
  switch (step) {
    case SessionStep::Reboot: return "reboot";
    case SessionStep::Programming: return "programming";
    case SessionStep::BlockSize: return "block size";
    case SessionStep::ReadBack: return "read back";
    case SessionStep::Backup: return "backup";
    case SessionStep::Erase: return "erase";
    case SessionStep::Write: return "write";
    case SessionStep::Verify: return "verify";
    case SessionStep::Restart: return "restart";
    case SessionStep::Done: return "done";
  }
  return "?";
}

namespace session {

std::string Hex4(std::size_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04zX", address);
  return text;
}

Core::Core(SessionConfig sessionConfig)
    : config(std::move(sessionConfig)),
      waits(config.policy.wait, config.policy.eraseWaitMs),
      ledger(&waits, &timers) {
  if (config.policy.attempts < 1) config.policy.attempts = 1;
  if (config.policy.eraseRounds < 1) config.policy.eraseRounds = 1;
  progress.seek = config.seek ? SeekUse::Untried : SeekUse::Off;
}

void Core::EnterStep(SessionStep next, std::int64_t nowMs) {
  step = next;
  progress.done = 0;
  std::size_t total = 0;
  switch (next) {
    case SessionStep::ReadBack: total = readBackLimit; break;
    case SessionStep::Write:
    case SessionStep::Verify: total = config.image.size(); break;
    default: break;
  }
  progress.total = total;
  timers.Stop(Timer::StepLimit);
  if (total > 0 && blockSize > 0) {
    // A backstop, far beyond any run that gets on: no chain of doubts goes
    // on for ever.
    const std::size_t blocks = (total + blockSize - 1) / blockSize;
    timers.Arm(Timer::StepLimit, nowMs + waits.StepLimitMs(config.policy.stepBaseMs, blocks), nowMs);
  }
  events.push_back({SessionEvent::Kind::StepStarted, next, {}});
}

void Core::Note(const std::string &text) { events.push_back({SessionEvent::Kind::Note, step, text}); }

void Core::Start(std::int64_t nowMs) {
  if (started) return;
  started = true;
  EnterStep(SessionStep::Reboot, nowMs);
  if (!config.inBootloader) exchanges.Send(config.rebootPort, {cmd::kReboot});
  exchanges.RebootSent(nowMs);
  timers.Arm(Timer::BootDeadline, nowMs + config.policy.bootDeadlineMs, nowMs);
  exchanges.Prepare(Exchange::Find, {cmd::kFind});
  timers.Arm(Timer::RebootPause, config.inBootloader ? nowMs : nowMs + config.policy.rebootPauseMs, nowMs);
}

void Core::OnTime(std::int64_t nowMs) {
  Timer due = Timer::Reply;
  if (!Running() || !timers.TakeDue(nowMs, &due)) return;
  const std::size_t cause = static_cast<std::size_t>(due);
  progress.timersRanOut[cause] = timers.RanOut(due);
  progress.waitedMs[cause] = timers.WaitedMs(due);
  switch (due) {
    case Timer::StepLimit:
      Fail(step, std::string(StepName(step)) + ": no end within the step's time limit", nowMs);
      break;
    case Timer::BootDeadline: Fail(SessionStep::Reboot, "no answer to 'Q' within the boot deadline", nowMs); break;
    case Timer::RebootPause: exchanges.Transmit(nowMs); break;
    case Timer::Reply: exchanges.OnTimeout(nowMs); break;
    case Timer::Quiet:
    case Timer::CopyGuard:
    case Timer::ResendGap:
    case Timer::ResumeGap:
    case Timer::LengthHeld: exchanges.OnGapEnd(due, nowMs); break;
    case Timer::VerifyHold: reads.Rewind(nowMs); break;
  }
}

void Core::OnAnswered(Exchange exchange, const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  switch (exchange) {
    case Exchange::Find:
      timers.Stop(Timer::BootDeadline);
      EnterStep(SessionStep::Programming, nowMs);
      exchanges.Begin(Exchange::Programming, {cmd::kProgramming}, nowMs);
      break;
    case Exchange::Programming:
      EnterStep(SessionStep::BlockSize, nowMs);
      exchanges.Begin(Exchange::BlockSize, {cmd::kBlockSize}, nowMs);
      break;
    case Exchange::BlockSize:
      blockSize = BlockSizeFromReply(data);
      ledger.SetBlockSize(blockSize);
      progress.blockSize = blockSize;
      if (!BlockSizeUsable(blockSize)) {
        Fail(SessionStep::BlockSize, "block size " + std::to_string(blockSize) + " is unusable", nowMs);
      } else {
        AfterBlockSize(nowMs);
      }
      break;
    case Exchange::Erase: write.StartWrite(nowMs); break;
    case Exchange::Rewind: reads.OnRewound(nowMs); break;
    case Exchange::Write: write.OnAnswered(nowMs); break;
    case Exchange::Read: reads.OnReply(data, length, nowMs); break;
    case Exchange::Restart: Finish(true); break;
    case Exchange::SeekAddress:
    case Exchange::SeekRead: seek.OnAnswered(data, length, nowMs); break;
    case Exchange::None: break;
  }
}

void Core::AfterBlockSize(std::int64_t nowMs) {
  readBackLimit = (kReadBackLimit / blockSize) * blockSize;
  if (config.job == SessionJob::Verify) {
    reads.StartVerify(nowMs);
  } else if (config.job == SessionJob::Flash && !config.readBack) {
    write.StartErase(nowMs);
  } else {
    reads.StartReadBack(nowMs);
  }
}

void Core::BackupSaved(bool ok, const std::string &text, std::int64_t nowMs) {
  if (!reads.WantsBackup()) return;
  reads.BackupTaken();
  if (!ok) {
    // The old flash is not safe anywhere: never erase.
    Fail(SessionStep::Backup, "backup: " + text, nowMs);
  } else if (config.job == SessionJob::Flash) {
    seek.AfterBackup(nowMs);
  } else {
    Restart(nowMs);
  }
}

void Core::OnDifference(std::size_t address, std::int64_t nowMs) {
  reads.ForgetSuspicion();
  if (firstDifference < 0 || static_cast<long>(address) < firstDifference) {
    firstDifference = static_cast<long>(address);
  }
  if (config.job == SessionJob::Verify) {
    Fail(SessionStep::Verify, "verify: " + Hex4(address) + " differs", nowMs);
    return;
  }
  seek.OnDifference();
  // Writing again cannot set bits that are 0; only an erase can. A round
  // whose writes saw an extra 1-byte reply may have had a block written
  // twice, a block further (a request that reached the device twice):
  // such a round does not count, up to as many again.
  const int round = write.EraseRound();
  const int rounds = config.policy.eraseRounds;
  const bool twice = write.RoundSawExtraReply() && round < 2 * rounds;
  if (round < rounds || twice) {
    Note(Hex4(address) + " reads back wrong: erase round " + std::to_string(round + 1) +
         (round < rounds ? " of " + std::to_string(rounds) : ", a block may have been written twice"));
    // A copy of a reply taken for a lost block's would write the next
    // block in its place: once the run saw a sign of copies or of requests
    // taken twice, the next round writes with the copies' guard. Without
    // one, the difference is the device's (a lying erase, a lost write).
    if (ledger.DoublesHinted() || write.RoundSawExtraReply()) {
      ledger.GuardAfterDifference();
    }
    write.StartErase(nowMs);
  } else if (step == SessionStep::Verify) {
    Fail(SessionStep::Verify, "verify: " + Hex4(address) + " differs", nowMs);
  } else {
    Fail(SessionStep::Write, "write: " + Hex4(address) + " reads back wrong", nowMs);
  }
}

void Core::Restart(std::int64_t nowMs) {
  EnterStep(SessionStep::Restart, nowMs);
  exchanges.Begin(Exchange::Restart, {cmd::kRestart}, nowMs);
}

void Core::Fail(SessionStep failedAt, const std::string &text, std::int64_t nowMs) {
  failed = true;
  failedStep = failedAt;
  error = text;
  if ((config.job == SessionJob::Flash && write.EraseSent()) ||
      (config.job == SessionJob::Verify && config.stayOnDifference && firstDifference >= 0)) {
    // The flash no longer holds a working program, or is about to be
    // written: stay in the boot-loader so the device can be flashed at once.
    Finish(false);
  } else if (failedAt == SessionStep::Reboot) {
    // Nothing ever answered; one 'E' in case the boot-loader came up late.
    exchanges.Send(config.commandPort, {cmd::kRestart});
    Finish(false);
  } else {
    // Nothing was erased: send the device back to its application. Whether
    // the 'E' is answered does not change the outcome.
    timers.Stop(Timer::StepLimit);
    Restart(nowMs);
  }
}

void Core::Finish(bool restartConfirmed) {
  timers.StopAll();
  exchanges.Clear();
  reads.BackupTaken();
  if (failed) {
    outcome = SessionOutcome::Failed;
    step = failedStep;
  } else {
    // The verify already proved the flash; a lost CR to 'E' does not undo it.
    if (!restartConfirmed) Note("restart not confirmed");
    outcome = SessionOutcome::Succeeded;
    step = SessionStep::Done;
  }
  events.push_back({SessionEvent::Kind::Finished, step, error});
}

}  // namespace session

// ---------------------------------------------------------------- the interface

DeviceSession::DeviceSession(SessionConfig config) : core_(std::make_unique<session::Core>(std::move(config))) {}
DeviceSession::~DeviceSession() = default;

void DeviceSession::Start(std::int64_t nowMs) { core_->Start(nowMs); }

void DeviceSession::OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  if (!core_->Running() || !core_->started) {
    ++core_->progress.ignored;
    return;
  }
  core_->exchanges.OnDatagram(data, length, nowMs);
}

void DeviceSession::OnTime(std::int64_t nowMs) { core_->OnTime(nowMs); }

bool DeviceSession::WantsBackup() const { return core_->reads.WantsBackup(); }
const std::vector<unsigned char> &DeviceSession::ReadBackData() const { return core_->reads.ReadBackData(); }
void DeviceSession::BackupSaved(bool ok, const std::string &error, std::int64_t nowMs) {
  core_->BackupSaved(ok, error, nowMs);
}

bool DeviceSession::PopDatagram(SessionDatagram *out) {
  std::deque<SessionDatagram> &outbox = core_->outbox;
  if (outbox.empty()) return false;
  *out = std::move(outbox.front());
  outbox.pop_front();
  // A reply cannot come before its request has left.
  if (outbox.empty()) core_->ledger.Left();
  return true;
}

std::int64_t DeviceSession::NextWakeMs() const { return core_->Running() ? core_->timers.NextMs() : -1; }

bool DeviceSession::PopEvent(SessionEvent *out) {
  std::deque<SessionEvent> &events = core_->events;
  if (events.empty()) return false;
  *out = std::move(events.front());
  events.pop_front();
  return true;
}

SessionOutcome DeviceSession::Outcome() const { return core_->outcome; }
SessionStep DeviceSession::Step() const { return core_->step; }
const std::string &DeviceSession::Error() const { return core_->error; }
const SessionProgress &DeviceSession::Progress() const { return core_->progress; }
long DeviceSession::FirstDifference() const { return core_->firstDifference; }

}  // namespace pelk
