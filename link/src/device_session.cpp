// One device's run as a state machine. How it stays sound without sequence
// numbers:
//
// - Attribution is decided in one place (RequestLedger::Attribute): the
//   reply to the request in flight, a late reply to an earlier one, a copy,
//   or a stranger. Act() then does what the ledger says. A copy or a late
//   reply never advances another exchange and never forces a rewind.
// - Each kind of exchange (control, write, read) has its own round-trip
//   estimate. A reply that came after its wait raises that kind's estimate
//   (Eifel), and the slowest reply is remembered, so a slow spot that
//   repeats is waited for.
// - How long to wait depends on what a timeout costs: a read that the image
//   can place is cheap to lose; a lost block reply costs a rewind and a read
//   forward, so a write waits about as long as that recovery would take.
// - After a 1-byte-reply exchange times out, a quiet gap follows before the
//   next request; its late reply may still come there. Once copies of
//   replies have been seen, a 1-byte-reply request goes out only when no
//   copy of the last 1-byte reply can still come (a copy taken for the
//   reply to a lost block would write the next block in its place).
// - A read reply that differs from the image only proves a difference when
//   the pass had no doubt; otherwise the session reads again.
// - Success needs every image byte proved by a read reply placed at exactly
//   one address; a backup holds only bytes read twice alike (at the
//   frontier any bytes fit, so a copy taken for a lost reply would pass).
// - Every run ends: exchanges have a bounded number of sends, a step fails
//   after 2 x attempts rewinds in a row that gained nothing, and a data step
//   has a time limit as a backstop.
#include "pelk/device_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <utility>

#include "pelk/printable_text.h"
#include "pelk/protocol.h"
#include "pelk/session_timers.h"

namespace pelk {

namespace {

// Proofs taken back when an unexplained read reply turns up: the replies
// it may have been taken for.
constexpr std::size_t kRecentReplies = 4;
// Bytes of an odd reply quoted in an error text.
constexpr std::size_t kQuotedBytes = 16;
// A reply that does not fit at the same sure address in this many passes
// shows a difference, even in passes with a doubt.
constexpr int kMisfitsForADifference = 3;

std::string Hex4(std::size_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04zX", address);
  return text;
}

std::vector<unsigned char> ReadFrame(unsigned length) {
  std::vector<unsigned char> frame(kBlockHeaderSize);
  PutBlockHeader(frame.data(), cmd::kReadBlock, length);
  return frame;
}

}  // namespace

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

DeviceSession::DeviceSession(SessionConfig config)
    : config_(std::move(config)),
      waits_(config_.policy.wait, config_.policy.eraseWaitMs),
      ledger_(&waits_, &timers_) {
  if (config_.policy.attempts < 1) config_.policy.attempts = 1;
  if (config_.policy.eraseRounds < 1) config_.policy.eraseRounds = 1;
  progress_.seek = config_.seek ? SeekUse::Untried : SeekUse::Off;
}

// ---------------------------------------------------------------- outputs

bool DeviceSession::WantsBackup() const { return wantsBackup_; }
const std::vector<unsigned char> &DeviceSession::ReadBackData() const { return readBack_; }
SessionOutcome DeviceSession::Outcome() const { return outcome_; }
SessionStep DeviceSession::Step() const { return step_; }
const std::string &DeviceSession::Error() const { return error_; }
const SessionProgress &DeviceSession::Progress() const { return progress_; }
long DeviceSession::FirstDifference() const { return firstDifference_; }
std::int64_t DeviceSession::NextWakeMs() const {
  return outcome_ == SessionOutcome::Running ? timers_.NextMs() : -1;
}

bool DeviceSession::PopDatagram(SessionDatagram *out) {
  if (outbox_.empty()) return false;
  *out = std::move(outbox_.front());
  outbox_.pop_front();
  // A reply cannot come before its request has left.
  if (outbox_.empty()) ledger_.Left();
  return true;
}

bool DeviceSession::PopEvent(SessionEvent *out) {
  if (events_.empty()) return false;
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
}

void DeviceSession::EnterStep(SessionStep step, std::int64_t nowMs) {
  step_ = step;
  progress_.done = 0;
  std::size_t total = 0;
  switch (step) {
    case SessionStep::ReadBack: total = readBackLimit_; break;
    case SessionStep::Write:
    case SessionStep::Verify: total = config_.image.size(); break;
    default: break;
  }
  progress_.total = total;
  timers_.Stop(Timer::StepLimit);
  if (total > 0 && blockSize_ > 0) {
    // A backstop, far beyond any run that gets on: no chain of doubts goes
    // on for ever.
    const std::size_t blocks = (total + blockSize_ - 1) / blockSize_;
    timers_.Arm(Timer::StepLimit, nowMs + waits_.StepLimitMs(config_.policy.stepBaseMs, blocks), nowMs);
  }
  events_.push_back({SessionEvent::Kind::StepStarted, step, {}});
}

void DeviceSession::Note(const std::string &text) {
  events_.push_back({SessionEvent::Kind::Note, step_, text});
}

// ---------------------------------------------------------------- inputs

void DeviceSession::Start(std::int64_t nowMs) {
  if (started_) return;
  started_ = true;
  EnterStep(SessionStep::Reboot, nowMs);
  if (!config_.inBootloader) Send(config_.rebootPort, {cmd::kReboot});
  rebootSentMs_ = nowMs;
  timers_.Arm(Timer::BootDeadline, nowMs + config_.policy.bootDeadlineMs, nowMs);
  exchange_ = Exchange::Find;
  request_ = {cmd::kFind};
  sends_ = 0;
  Arm(Timer::RebootPause, config_.inBootloader ? nowMs : nowMs + config_.policy.rebootPauseMs, nowMs);
}

void DeviceSession::OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  if (outcome_ != SessionOutcome::Running || !started_) {
    ++progress_.ignored;
    return;
  }
  Act(ledger_.Attribute(data, length, nowMs), data, length, nowMs);
}

void DeviceSession::OnTime(std::int64_t nowMs) {
  Timer due = Timer::Reply;
  if (outcome_ != SessionOutcome::Running || !timers_.TakeDue(nowMs, &due)) return;
  const std::size_t cause = static_cast<std::size_t>(due);
  progress_.timersRanOut[cause] = timers_.RanOut(due);
  progress_.waitedMs[cause] = timers_.WaitedMs(due);
  switch (due) {
    case Timer::StepLimit:
      Fail(step_, std::string(StepName(step_)) + ": no end within the step's time limit", nowMs);
      break;
    case Timer::BootDeadline:
      Fail(SessionStep::Reboot, "no answer to 'Q' within the boot deadline", nowMs);
      break;
    case Timer::RebootPause: Transmit(nowMs); break;
    case Timer::Reply: OnTimeout(nowMs); break;
    case Timer::Quiet:
    case Timer::CopyGuard:
    case Timer::ResendGap:
    case Timer::ResumeGap:
    case Timer::LengthHeld: OnGapEnd(due, nowMs); break;
  }
}

void DeviceSession::BackupSaved(bool ok, const std::string &error, std::int64_t nowMs) {
  if (!wantsBackup_) return;
  wantsBackup_ = false;
  if (!ok) {
    // The old flash is not safe anywhere: never erase.
    Fail(SessionStep::Backup, "backup: " + error, nowMs);
  } else if (config_.job == SessionJob::Flash) {
    // The old flash is known: the last chance to learn about 'A' before the erase.
    if (!StartSeekProbe(readBack_, nowMs)) StartErase(nowMs);
  } else {
    Restart(nowMs);
  }
}

// ---------------------------------------------------------------- attribution

RequestKind DeviceSession::KindOf(Exchange exchange) {
  switch (exchange) {
    case Exchange::Programming: return RequestKind::Programming;
    case Exchange::BlockSize: return RequestKind::BlockSize;
    case Exchange::Erase: return RequestKind::Erase;
    case Exchange::Rewind:
    case Exchange::SeekAddress: return RequestKind::Rewind;
    case Exchange::Write: return RequestKind::Write;
    case Exchange::Read:
    case Exchange::SeekRead: return RequestKind::Read;
    case Exchange::Restart: return RequestKind::Restart;
    case Exchange::Find:
    case Exchange::None: break;
  }
  return RequestKind::Find;
}

DeviceSession::Exchange DeviceSession::ExchangeOf(RequestKind kind) {
  switch (kind) {
    case RequestKind::Find: return Exchange::Find;
    case RequestKind::Programming: return Exchange::Programming;
    case RequestKind::BlockSize: return Exchange::BlockSize;
    case RequestKind::Erase: return Exchange::Erase;
    case RequestKind::Rewind: return Exchange::Rewind;
    case RequestKind::Write: return Exchange::Write;
    case RequestKind::Read: return Exchange::Read;
    case RequestKind::Restart: return Exchange::Restart;
    case RequestKind::Reboot: break;
  }
  return Exchange::None;
}

void DeviceSession::Act(const Attributed &attributed, const unsigned char *data,
                        std::size_t length, std::int64_t nowMs) {
  switch (attributed.attribution) {
    case Attribution::Current: OnReply(data, length, nowMs); return;
    case Attribution::Held:
      // The awaited read's length, bytes that do not fit the pass: the
      // probe's read has its own judge.
      if (exchange_ == Exchange::SeekRead) {
        ledger_.Held().clear();
        OnReply(data, length, nowMs);
        return;
      }
      ++progress_.ignored;
      return;
    case Attribution::Late:
      ++progress_.late;
      if (attributed.read != nullptr && IsProbeRead(*attributed.read)) {
        // The probe went on without it.
      } else if (attributed.read != nullptr) {
        // A read whose wait ended did reach the device. Its reply is still
        // used where it read, so the timeout cost little: the cheap wait
        // stays close to the round trip, the patient one learns the delay.
        const ReadRequest read = *attributed.read;
        waits_.Reads().Late(static_cast<double>(nowMs - read.sentMs));
        silentReads_ = 0;
        lastReadReplyMs_ = nowMs;
        OnRead(pass_->TakeLate(read, data, nowMs, ReadHoldUntil(true, nowMs)), false, nowMs);
      } else if (attributed.ofTimedOut) {
        OnLateReply(data, length, nowMs);
      } else if (attributed.lateBlockMs >= 0) {
        // A block's reply that later ones overtook teaches the writes' wait
        // how late its replies come.
        waits_.Writes().Late(static_cast<double>(attributed.lateBlockMs));
      }
      return;
    case Attribution::Copy:
      ++progress_.duplicates;
      // Copies are about: a copy that came after its length was free again
      // may have been taken for a reply, so this pass's bytes need a second
      // look.
      if (attributed.firstCopy && pass_) pass_->Doubt();
      return;
    case Attribution::Stranger:
      OnStranger(attributed, data, length);
      return;
  }
}

void DeviceSession::OnLateReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // The exchange whose wait just ended was answered after all: the wait
  // was spurious.
  const RequestLedger::TimedOut late = ledger_.TakeTimedOut();
  const Exchange exchange = ExchangeOf(late.kind);
  if (RttEstimator *estimator = EstimatorOf(exchange)) {
    if (late.sends == 1) estimator->Spurious(static_cast<double>(nowMs - late.sentMs));
  }
  Note("a late reply came: the wait was spurious");
  timers_.StopExchange();
  exchange_ = exchange;
  sends_ = 0;  // no round-trip sample from it
  if (exchange_ == Exchange::Write) {
    resuming_ = false;
    request_ = {};
  }
  OnReply(data, length, nowMs);
}

void DeviceSession::OnStranger(const Attributed &attributed, const unsigned char *data,
                               std::size_t length) {
  ++progress_.ignored;
  if (length == 0) return;
  dirty_ = true;
  if (timers_.Running(Timer::Reply)) {
    misfit_ = PrintableText(reinterpret_cast<const char *>(data), std::min(length, kQuotedBytes));
  }
  // A read-sized datagram nobody asked for: a reply taken lately may have
  // been its look-alike, and its proof is taken back.
  switch (attributed.withdraw) {
    case Attributed::Withdraw::None: return;
    case Attributed::Withdraw::Read:
      if (!IsProbeRead(*attributed.read)) pass_->Conflict(*attributed.read);
      break;
    case Attributed::Withdraw::Recent: pass_->TakeBackRecent(kRecentReplies); break;
  }
  progress_.done = step_ == SessionStep::Verify ? config_.image.size() - pass_->Unproved()
                                                : progress_.done;
}

// ---------------------------------------------------------------- exchanges

void DeviceSession::Send(std::uint16_t port, std::vector<unsigned char> bytes) {
  RequestKind kind = RequestKind::Reboot;
  if (!bytes.empty() && KindOfCommand(bytes[0], &kind)) ++progress_.requestsByKind[static_cast<std::size_t>(kind)];
  outbox_.push_back({port, std::move(bytes)});
  ledger_.Queued();
  ++progress_.requests;
}

RttEstimator *DeviceSession::EstimatorOf(Exchange exchange) {
  switch (exchange) {
    case Exchange::Write: return &waits_.Writes();
    case Exchange::Read:
    case Exchange::SeekRead: return &waits_.Reads();
    case Exchange::Erase:  // its wait is its own and says nothing of the round trip
    case Exchange::None: return nullptr;
    default: return &waits_.Control();
  }
}

int DeviceSession::WaitFor(Exchange exchange) const {
  switch (exchange) {
    case Exchange::Erase: return waits_.EraseMs();
    case Exchange::Write: return waits_.WriteMs(block_ * blockSize_, blockSize_);
    case Exchange::Read:
      return pass_ ? waits_.ReadMs(pass_->AtFrontier(), pass_->Highest(), blockSize_)
                   : waits_.ReadMs(false, 0, blockSize_);
    case Exchange::SeekRead: return waits_.ReadMs(false, 0, blockSize_);  // a lost one costs a round
    default: return waits_.ControlMs();
  }
}

std::int64_t DeviceSession::ReadHoldUntil(bool answered, std::int64_t nowMs) const {
  return nowMs +
         waits_.ReadHoldMs(answered, ExchangeWaits::CopyHoldMs(ledger_.CopiesSeen(), ledger_.CopyDelayMs()));
}

void DeviceSession::Arm(Timer timer, std::int64_t atMs, std::int64_t nowMs) {
  timers_.Arm(timer, atMs, nowMs);
}

void DeviceSession::Begin(Exchange exchange, std::vector<unsigned char> request, std::int64_t nowMs) {
  exchange_ = exchange;
  request_ = std::move(request);
  sends_ = 0;
  misfit_.clear();
  ledger_.ForgetTimedOut();
  std::int64_t goAt = nowMs;
  Timer gap = Timer::Quiet;
  // Before the requests whose CR reply must not be confused with a stale
  // one: a quiet period when a stale reply may still be on its way.
  const bool mustNotBeConfused = exchange == Exchange::Erase || exchange == Exchange::Rewind ||
                                 exchange == Exchange::Restart || exchange == Exchange::Write ||
                                 exchange == Exchange::SeekAddress;
  if (dirty_ && mustNotBeConfused) {
    dirty_ = false;
    goAt = nowMs + waits_.QuietMs();
  }
  // Once copies were seen (or a difference may have come of one), a 1-byte
  // request goes out only when no copy of the last 1-byte reply can come.
  if (ledger_.CopiesAbout() && OneByteReply(KindOf(exchange)) && ledger_.LastOneByteReplyMs() >= 0) {
    const std::int64_t guard =
        ExchangeWaits::CopyGuardMs(ledger_.CopiesSeen(), ledger_.CopyDelayMs(), ledger_.GuardMs());
    if (ledger_.LastOneByteReplyMs() + guard > goAt) {
      goAt = ledger_.LastOneByteReplyMs() + guard;
      gap = Timer::CopyGuard;
    }
  }
  if (goAt > nowMs) {
    Arm(gap, goAt, nowMs);
  } else {
    Transmit(nowMs);
  }
}

void DeviceSession::Transmit(std::int64_t nowMs) {
  Send(config_.commandPort, request_);
  if (++sends_ > 1) ++progress_.retransmissions;
  sentMs_ = nowMs;
  ledger_.Sent(KindOf(exchange_), block_ * blockSize_, sends_, nowMs);
  if (sends_ == 1 && (exchange_ != Exchange::Write || blockSends_ == 1)) firstSentMs_ = nowMs;
  std::int64_t waitMs = static_cast<std::int64_t>(WaitFor(exchange_));
  // No exchange gives up sooner than the console would.
  const int sent = exchange_ == Exchange::Write ? blockSends_ : sends_;
  // The probe's requests go once each: the probe decides what follows.
  const bool probing = exchange_ == Exchange::SeekAddress || exchange_ == Exchange::SeekRead;
  if (sent >= config_.policy.attempts && exchange_ != Exchange::Find && exchange_ != Exchange::Read && !probing) {
    waitMs = waits_.LastSendWaitMs(waitMs, firstSentMs_, nowMs);
  }
  Arm(Timer::Reply, nowMs + waitMs, nowMs);
}

void DeviceSession::OnGapEnd(Timer gap, std::int64_t nowMs) {
  ledger_.ForgetTimedOut();
  switch (gap) {
    case Timer::LengthHeld: ReadNext(nowMs); return;  // a held length is free again
    case Timer::ResumeGap: Resume(nowMs); return;
    default: Transmit(nowMs); return;
  }
}

void DeviceSession::OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // Karn's rule: only an exchange sent once gives a round-trip sample.
  if (RttEstimator *estimator = EstimatorOf(exchange_)) {
    if (sends_ == 1 && exchange_ != Exchange::Find) {
      estimator->Sample(static_cast<double>(nowMs - sentMs_));
    } else {
      estimator->Answered();
    }
  }
  ledger_.Answered(KindOf(exchange_), nowMs);
  timers_.StopExchange();
  if (sends_ > 1) dirty_ = true;  // the earlier sends may be answered too

  switch (exchange_) {
    case Exchange::Find:
      timers_.Stop(Timer::BootDeadline);
      EnterStep(SessionStep::Programming, nowMs);
      Begin(Exchange::Programming, {cmd::kProgramming}, nowMs);
      break;
    case Exchange::Programming:
      EnterStep(SessionStep::BlockSize, nowMs);
      Begin(Exchange::BlockSize, {cmd::kBlockSize}, nowMs);
      break;
    case Exchange::BlockSize:
      blockSize_ = BlockSizeFromReply(data);
      ledger_.SetBlockSize(blockSize_);
      progress_.blockSize = blockSize_;
      if (!BlockSizeUsable(blockSize_)) {
        Fail(SessionStep::BlockSize, "block size " + std::to_string(blockSize_) + " is unusable", nowMs);
      } else {
        AfterBlockSize(nowMs);
      }
      break;
    case Exchange::Erase: StartWrite(nowMs); break;
    case Exchange::Rewind: OnRewound(nowMs); break;
    case Exchange::Write:
      ++block_;
      blockSends_ = 0;
      gained_ = true;
      SendBlock(nowMs);
      break;
    case Exchange::Read: {
      silentReads_ = 0;
      lastReadReplyMs_ = nowMs;
      ledger_.Held().clear();
      exchange_ = Exchange::None;
      // Where only bytes collected with a doubt differ, the new reply
      // replaces them; they get their second look in a later pass.
      if (step_ == SessionStep::ReadBack &&
          pass_->Preview(data, static_cast<unsigned>(length)) == ReadPass::Verdict::Mismatch &&
          pass_->Overwrite(data, static_cast<unsigned>(length), nowMs, ReadHoldUntil(true, nowMs))) {
        Note("bytes read with a doubt read otherwise: replaced");
        Reached(pass_->Collected().size() + pass_->ConfirmedCount());
        ReadNext(nowMs);
        break;
      }
      const ReadPass::Result result = pass_->TakeCurrent(data, static_cast<unsigned>(length), nowMs,
                                                         ReadHoldUntil(true, nowMs));
      OnRead(result, true, nowMs);
      break;
    }
    case Exchange::Restart: Finish(true); break;
    case Exchange::SeekAddress:
    case Exchange::SeekRead: OnSeekProbeAnswer(data, length, nowMs); break;
    case Exchange::None: break;
  }
}

void DeviceSession::OnTimeout(std::int64_t nowMs) {
  ++progress_.timeouts;
  const Exchange exchange = exchange_;
  if (exchange == Exchange::Find) {
    // Polling for a boot-loader that is still starting: no backoff, and the
    // reboot request again in case the first one was lost.
    // The boot deadline runs beside.
    if (nowMs - rebootSentMs_ >= config_.policy.rebootResendMs) {
      Note("no answer to 'Q': reboot request sent again");
      Send(config_.rebootPort, {cmd::kReboot});
      rebootSentMs_ = nowMs;
      Arm(Timer::RebootPause, nowMs + config_.policy.rebootPauseMs, nowMs);
    } else {
      Transmit(nowMs);
    }
    return;
  }
  if (exchange == Exchange::SeekAddress || exchange == Exchange::SeekRead) {
    // The probe's silence may be the device's answer: no backoff. Its late
    // reply may still come.
    dirty_ = true;
    if (exchange == Exchange::SeekRead) {
      if (ReadRequest *read = ledger_.FindRead(probeReadIds_.back())) {
        read->state = ReadRequest::State::TimedOut;
        read->heldUntilMs = ReadHoldUntil(false, nowMs);
      }
    }
    probe_->Unanswered();
    SeekProbeNext(nowMs);
    return;
  }
  std::vector<unsigned char> &heldBack = ledger_.Held();
  if (exchange == Exchange::Read && !heldBack.empty() && pass_->Clean()) {
    // Only the held-back reply came, in a pass without a doubt: it was the
    // reply after all. After a doubt it is taken for a stale one: outside
    // the verify the request counts as unanswered.
    --progress_.timeouts;
    const std::vector<unsigned char> held = std::move(heldBack);
    heldBack.clear();
    sends_ = 0;  // no round-trip sample from it
    OnReply(held.data(), held.size(), nowMs);
    return;
  }
  if (exchange == Exchange::Read && !heldBack.empty()) {
    // A reply that differs from the image at the same address where the
    // pointer surely stands, pass after pass: the flash differs there,
    // whatever doubts each pass had.
    const std::size_t at =
        pass_->FirstDifference(heldBack.data(), static_cast<unsigned>(heldBack.size()));
    if (at != ReadPass::kNowhere) {
      heldMisfits_ = at == heldMisfitAt_ ? heldMisfits_ + 1 : 1;
      heldMisfitAt_ = at;
      if (heldMisfits_ >= kMisfitsForADifference) {
        heldBack.clear();
        exchange_ = Exchange::None;
        OnDifference(at, nowMs);
        return;
      }
    }
  }
  if (exchange == Exchange::Read && !heldBack.empty() && step_ == SessionStep::Verify) {
    // Still the device's answer, so no silent read: counted as one, a
    // blank unit's check (its replies all differ) would end "no answer"
    // after a single loss. Read again from 0, in a pass without a doubt,
    // where a difference is told from a stale reply.
    --progress_.timeouts;
    heldBack.clear();
    exchange_ = Exchange::None;
    silentReads_ = 0;
    lastReadReplyMs_ = nowMs;
    pass_->TakeBackRecent(kRecentReplies);
    Note("a reply that differs after a doubt: reading again from 0");
    RewindPass(nowMs);
    return;
  }
  heldBack.clear();
  if (exchange == Exchange::Read) {
    waits_.Reads().Timeout();
    dirty_ = true;
    const std::size_t at = pass_->Lowest();
    const bool frontier = pass_->AtFrontier();
    pass_->TimedOut(ReadHoldUntil(false, nowMs));
    exchange_ = Exchange::None;
    // A device that answers, however slowly, is never given up on: reads
    // fail only after their attempts and twice the ceiling without a reply.
    const bool silentLongEnough =
        nowMs - lastReadReplyMs_ >= waits_.GiveUpAfterMs();
    if (++silentReads_ >= config_.policy.attempts && silentLongEnough) {
      Fail(step_, "no answer to 'g' at " + Hex4(at), nowMs);
      return;
    }
    // Past the bytes known the next reply cannot show where the pointer
    // stands: the read-back rewinds, and a late reply in the quiet before
    // the rewind still saves it.
    if (frontier) {
      Note("no answer to 'g' at " + Hex4(at) + ": rewinding");
      RewindPass(nowMs);
      return;
    }
    Note("no answer to 'g' at " + Hex4(at));
    ReadNext(nowMs);
    return;
  }
  if (RttEstimator *estimator = EstimatorOf(exchange)) estimator->Timeout();
  dirty_ = true;
  if (exchange == Exchange::Write) {
    if (blockSends_ >= config_.policy.attempts) {
      Fail(SessionStep::Write, "no answer to 'B' at " + Hex4(block_ * blockSize_), nowMs);
      return;
    }
    // The block may or may not have been written and the pointer may or
    // may not have moved: after a quiet gap in which its late reply may
    // still come, rewind, read forward to it and write it again. Writing
    // the same bytes twice changes nothing on NOR flash.
    Note("no answer to the block at " + Hex4(block_ * blockSize_) + ": rewinding to resume");
    request_.clear();
    ledger_.WaitEnded();
    Arm(Timer::ResumeGap, nowMs + waits_.ResumeGapMs(), nowMs);
    return;
  }
  if (sends_ >= config_.policy.attempts && seekRewind_) {
    // The block's address went unanswered: resume as without it.
    seekRewind_ = false;
    StopSeeking("no answer to 'A' at " + Hex4(block_ * blockSize_));
    quietBeforeBlock_ = block_ == 0;
    RewindPass(nowMs);
    return;
  }
  if (sends_ >= config_.policy.attempts) {
    if (exchange == Exchange::Restart) {
      Finish(false);
    } else {
      Fail(step_, Exhausted(), nowMs);
    }
    return;
  }
  Note(std::string("no answer to '") + static_cast<char>(request_[0]) + "': sent again");
  // The same request again after a quiet gap, in which its late reply may
  // still come. The gap is twice the wait: a device busy with a page commit
  // answers late but does answer, and the sends span about 2 s.
  ledger_.WaitEnded();
  dirty_ = false;
  Arm(Timer::ResendGap, nowMs + waits_.ResendGapMs(), nowMs);
}

std::string DeviceSession::Exhausted() const {
  const std::string command = std::string("'") + static_cast<char>(request_[0]) + "'";
  if (!misfit_.empty()) return "bad answer to " + command + ": " + misfit_;
  return "no answer to " + command;
}

// ---------------------------------------------------------------- steps

void DeviceSession::AfterBlockSize(std::int64_t nowMs) {
  readBackLimit_ = (kReadBackLimit / blockSize_) * blockSize_;
  if (config_.job == SessionJob::Verify) {
    StartVerify(nowMs);
  } else if (config_.job == SessionJob::Flash && !config_.readBack) {
    StartErase(nowMs);
  } else {
    StartReadBack(nowMs);
  }
}

void DeviceSession::StartReadBack(std::int64_t nowMs) {
  EnterStep(SessionStep::ReadBack, nowMs);
  pass_ = std::make_unique<ReadPass>(ledger_, ReadPass::Target::Unknown, blockSize_, nullptr, readBackLimit_);
  best_ = 0;
  gained_ = true;
  stalls_ = 0;
  RewindPass(nowMs);
}

void DeviceSession::StartErase(std::int64_t nowMs) {
  ++eraseRound_;
  progress_.eraseRounds = static_cast<unsigned>(eraseRound_);
  walkProven_ = 0;
  seekedThisRound_ = false;
  eraseSent_ = true;
  pass_.reset();
  EnterStep(SessionStep::Erase, nowMs);
  Begin(Exchange::Erase, {cmd::kErase}, nowMs);
}

void DeviceSession::StartWrite(std::int64_t nowMs) {
  EnterStep(SessionStep::Write, nowMs);
  pass_ = std::make_unique<ReadPass>(ledger_, ReadPass::Target::Image, blockSize_, &config_.image, 0);
  block_ = 0;
  blockSends_ = 0;
  resuming_ = false;
  gained_ = true;
  stalls_ = 0;
  RewindPass(nowMs);  // OnRewound writes the first block: the step is not resuming
}

void DeviceSession::SendBlock(std::int64_t nowMs) {
  const std::size_t offset = block_ * blockSize_;
  progress_.done = std::min(offset, config_.image.size());
  resuming_ = false;
  if (offset >= config_.image.size()) {
    StartVerify(nowMs);
    return;
  }
  const unsigned count =
      static_cast<unsigned>(std::min<std::size_t>(blockSize_, config_.image.size() - offset));
  std::vector<unsigned char> frame(kBlockHeaderSize + count);
  PutBlockHeader(frame.data(), cmd::kWriteBlock, count);
  std::copy(config_.image.begin() + static_cast<long>(offset),
            config_.image.begin() + static_cast<long>(offset + count), frame.begin() + kBlockHeaderSize);
  // A block written again after a resume counts as sent again.
  if (++blockSends_ > 1) ++progress_.retransmissions;
  if (quietBeforeBlock_) {
    quietBeforeBlock_ = false;
    dirty_ = true;
  }
  pass_->Pointer().Wrote();
  Begin(Exchange::Write, std::move(frame), nowMs);
}

void DeviceSession::Resume(std::int64_t nowMs) {
  resuming_ = true;
  gained_ = true;  // the resume itself is no stall: the attempts bound it
  // The gap just ended was the quiet period. With no read between the
  // rewind and the block, the block waits for a quiet period of its own:
  // a stale reply to the lost block may come right before the rewind's.
  dirty_ = false;
  if (SeekResume(nowMs)) return;
  // The bytes an earlier walk read back tell whether 'A' takes its address.
  if (walkProven_ > 0 &&
      StartSeekProbe({config_.image.begin(), config_.image.begin() + static_cast<long>(walkProven_)}, nowMs)) {
    return;
  }
  quietBeforeBlock_ = block_ == 0;
  RewindPass(nowMs);
}

bool DeviceSession::SeekResume(std::int64_t nowMs) {
  const std::size_t at = block_ * blockSize_;
  if (!seeks_ || at == 0 || at > kMaxSetAddress) return false;
  // No read between the 'A' and the block: the block waits for a quiet
  // period of its own, as after a rewind to block 0.
  seekRewind_ = true;
  quietBeforeBlock_ = true;
  SetAddress(at, nowMs);
  return true;
}

void DeviceSession::StopSeeking(const std::string &why) {
  // Perhaps a block went where 'A' did not take it: the device answered
  // the probe, not every address since.
  seeks_ = false;
  progress_.seek = SeekUse::Unproven;
  Note(why + ": resuming from 0 from now on");
}

// ---------------------------------------------------------------- seek probe

bool DeviceSession::StartSeekProbe(const std::vector<unsigned char> &known, std::int64_t nowMs) {
  if (progress_.seek != SeekUse::Untried) return false;
  const auto lengthFree = [&](unsigned length) {
    std::int64_t freeAt = INT64_MAX;
    return ledger_.LengthFree(length, nowMs, &freeAt);
  };
  SeekProbe::Site site;
  if (!SeekProbe::Choose(known, blockSize_, lengthFree, &site)) return false;
  probe_ = std::make_unique<SeekProbe>(known, site);
  Note("does 'A' take its address? reading at " + Hex4(site.address));
  SeekProbeNext(nowMs);
  return true;
}

void DeviceSession::SeekProbeNext(std::int64_t nowMs) {
  SeekProbe::Request request = probe_->Next();
  if (request.ask == SeekProbe::Ask::Nothing) {
    AfterSeekProbe(nowMs);
    return;
  }
  ++progress_.seekProbeRequests;
  if (request.ask == SeekProbe::Ask::SetAddress) {
    Begin(Exchange::SeekAddress, std::move(request.bytes), nowMs);
    return;
  }
  // Where it read is the probe's to judge: the ledger knows it by its length.
  probeReadIds_.push_back(ledger_.SentRead(request.bytes[1] * 256u + request.bytes[2], {}, nowMs));
  Begin(Exchange::SeekRead, std::move(request.bytes), nowMs);
}

void DeviceSession::OnSeekProbeAnswer(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  if (exchange_ == Exchange::SeekRead) {
    if (ReadRequest *read = ledger_.FindRead(probeReadIds_.back())) {
      read->state = ReadRequest::State::Answered;
      read->digest = RequestLedger::Digest(data, length);
      read->answeredMs = nowMs;
      read->heldUntilMs = ReadHoldUntil(true, nowMs);
    }
  }
  probe_->Answered(data, length);
  SeekProbeNext(nowMs);
}

bool DeviceSession::IsProbeRead(const ReadRequest &read) const {
  return std::find(probeReadIds_.begin(), probeReadIds_.end(), read.id) != probeReadIds_.end();
}

void DeviceSession::AfterSeekProbe(std::int64_t nowMs) {
  progress_.seek = probe_->Verdict();
  seeks_ = progress_.seek == SeekUse::Used;
  Note(std::string("'A' with an address: ") + SeekUseName(progress_.seek));
  probe_.reset();
  exchange_ = Exchange::None;
  // The pointer stands where the probe left it: the next pass or resume
  // sets it again.
  if (step_ != SessionStep::Write) {
    StartErase(nowMs);
  } else if (!SeekResume(nowMs)) {
    quietBeforeBlock_ = block_ == 0;
    RewindPass(nowMs);
  }
}

void DeviceSession::StartVerify(std::int64_t nowMs) {
  EnterStep(SessionStep::Verify, nowMs);
  pass_ = std::make_unique<ReadPass>(ledger_, ReadPass::Target::Image, blockSize_, &config_.image, 0);
  best_ = 0;
  gained_ = true;
  stalls_ = 0;
  if (config_.image.empty()) {
    Restart(nowMs);
    return;
  }
  RewindPass(nowMs);
}

void DeviceSession::RewindPass(std::int64_t nowMs) { SetAddress(0, nowMs); }

void DeviceSession::SetAddress(std::size_t address, std::int64_t nowMs) {
  // Every 'A' goes out here, and its CR moves the pointer model (OnRewound).
  addressAsked_ = address;
  std::vector<unsigned char> frame(sizeof kSetAddressFrame);
  PutSetAddress(frame.data(), static_cast<unsigned>(address));
  Begin(Exchange::Rewind, std::move(frame), nowMs);
}

void DeviceSession::OnRewound(std::int64_t nowMs) {
  pass_->Pointer().SetAddress(addressAsked_, seeks_);
  if (seekRewind_) {
    // The pointer stands at the block.
    seekRewind_ = false;
    seekedThisRound_ = true;
    ++progress_.seekResumes;
    SendBlock(nowMs);
    return;
  }
  if (step_ == SessionStep::Write && !resuming_) {
    SendBlock(nowMs);
    return;
  }
  // A rewind that follows a pass which gained nothing is a stall: the device
  // reads back, but never the same twice, or never far enough.
  // A late reply may still bring the progress: the rule also waits twice
  // the ceiling since the last gain.
  if (gained_) lastGainMs_ = nowMs;
  if (!gained_ && ++stalls_ >= 2 * config_.policy.attempts &&
      nowMs - lastGainMs_ >= waits_.GiveUpAfterMs()) {
    Fail(step_, "no progress after " + std::to_string(stalls_) + " rewinds", nowMs);
    return;
  }
  if (gained_) stalls_ = 0;
  gained_ = false;
  lastReadReplyMs_ = nowMs;
  pass_->Rewind();
  ReadNext(nowMs);
}

bool DeviceSession::ReadBackEnded(std::size_t *readEnd) {
  // Full blocks up to the first all-0xFF one; that one is dropped unless it
  // is the very first block. At most the limit. The block that ends it must
  // itself be confirmed.
  const std::vector<unsigned char> &bytes = pass_->Collected();
  for (std::size_t start = 0; start + blockSize_ <= bytes.size(); start += blockSize_) {
    const bool erased = std::all_of(bytes.begin() + static_cast<long>(start),
                                    bytes.begin() + static_cast<long>(start + blockSize_),
                                    [](unsigned char b) { return b == 0xFF; });
    if (!erased) continue;
    if (!pass_->Confirmed(start, start + blockSize_)) {
      *readEnd = start + blockSize_;
      return false;
    }
    pass_->Truncate(start == 0 ? blockSize_ : start);
    return true;
  }
  if (bytes.size() >= readBackLimit_) {
    pass_->Truncate(readBackLimit_);
    return true;
  }
  *readEnd = readBackLimit_;
  return false;
}

void DeviceSession::ReadNext(std::int64_t nowMs) {
  exchange_ = Exchange::Read;
  request_.clear();
  pass_->Forget(nowMs);
  std::size_t end = 0;
  bool mayPassEnd = true;
  switch (step_) {
    case SessionStep::ReadBack: {
      std::size_t readEnd = readBackLimit_;
      if (ReadBackEnded(&readEnd)) {
        readBack_ = pass_->Collected();
        if (pass_->UnconfirmedEnd() == 0) {
          EnterStep(SessionStep::Backup, nowMs);
          progress_.done = progress_.total = readBack_.size();
          exchange_ = Exchange::None;
          wantsBackup_ = true;
          return;
        }
        readEnd = pass_->UnconfirmedEnd();
      }
      end = readEnd;
      break;
    }
    case SessionStep::Write:
      end = block_ * blockSize_;
      mayPassEnd = false;  // the next block is written where the reads stop
      break;
    case SessionStep::Verify:
      if (pass_->Unproved() == 0) {
        exchange_ = Exchange::None;
        Restart(nowMs);
        return;
      }
      end = pass_->UnprovedEnd();
      break;
    default: return;
  }
  const ReadPass::Plan plan = pass_->Next(end, mayPassEnd, nowMs);
  switch (plan.kind) {
    case ReadPass::Plan::Kind::Read:
      pass_->Sent(plan.length, nowMs);
      Begin(Exchange::Read, ReadFrame(plan.length), nowMs);
      return;
    case ReadPass::Plan::Kind::Wait:
      Arm(Timer::LengthHeld, plan.untilMs, nowMs);
      return;
    case ReadPass::Plan::Kind::Rewind:
      Note("read position unsure: rewinding");
      RewindPass(nowMs);
      return;
    case ReadPass::Plan::Kind::End:
      break;
  }
  // The pointer stands at the pass's end.
  switch (step_) {
    case SessionStep::Write:
      walkProven_ = std::max(walkProven_, end);
      SendBlock(nowMs);
      return;
    case SessionStep::Verify: Note("rereading what is not yet verified"); break;
    case SessionStep::ReadBack: Note("a second look at what was read once"); break;
    default: break;
  }
  RewindPass(nowMs);
}

void DeviceSession::Reached(std::size_t done) {
  // Progress is a new high: bytes proved or read that are later taken back
  // do not count twice, so a run that keeps losing them ends.
  progress_.done = done;
  if (done > best_) {
    best_ = done;
    gained_ = true;
  }
}

void DeviceSession::OnRead(const ReadPass::Result &result, bool current, std::int64_t nowMs) {
  const bool readBack = step_ == SessionStep::ReadBack;
  switch (result.verdict) {
    case ReadPass::Verdict::Proved:
    case ReadPass::Verdict::Extended:
      if (readBack) {
        // Bytes read, and bytes read twice alike: both are progress.
        Reached(pass_->Collected().size() + pass_->ConfirmedCount());
        progress_.done = std::min(pass_->Collected().size(), readBackLimit_);
      } else if (step_ == SessionStep::Verify) {
        Reached(config_.image.size() - pass_->Unproved());
      } else if (step_ == SessionStep::Write) {
        // A read forward that gets further than before toward the block.
        const std::size_t done = progress_.done;
        Reached(block_ * blockSize_ + pass_->Lowest());
        progress_.done = done;
      }
      break;
    case ReadPass::Verdict::Unresolved: break;
    case ReadPass::Verdict::Mismatch:
      if (!current || !pass_->Clean()) {
        // Not the device's bytes: a stale reply, or the pointer was elsewhere.
        pass_->TakeBackRecent(kRecentReplies);
        if (!current) return;
        Note("a reply that differs after a doubt: reading again from 0");
        RewindPass(nowMs);
        return;
      }
      if (readBack) {
        // Bytes read twice alike now read otherwise: more likely a stale
        // reply than a changed flash. Read again; a flash that never reads
        // the same twice ends by the stall rule.
        pass_->TakeBackRecent(kRecentReplies);
        Note(Hex4(result.difference) + " read differently than before: reading again");
        RewindPass(nowMs);
        return;
      }
      // A stale reply can look like a difference too: only one seen at the
      // same address in two clean passes is the device's.
      if (suspectedDifference_ != static_cast<long>(result.difference)) {
        suspectedDifference_ = static_cast<long>(result.difference);
        pass_->TakeBackRecent(kRecentReplies);
        Note(Hex4(result.difference) + " differs: reading again to be sure");
        RewindPass(nowMs);
        return;
      }
      OnDifference(result.difference, nowMs);
      return;
    case ReadPass::Verdict::Unplaced:
      pass_->Doubt();
      if (!current) return;
      Note("a reply that fits no place: reading again from 0");
      RewindPass(nowMs);
      return;
  }
  if (current) {
    ReadNext(nowMs);
    return;
  }
  // A late reply in the quiet before a rewind placed the pointer after all:
  // go on reading instead.
  // Not once a block went out since the pass's rewind: the pass knows
  // where its reads left the pointer, not where the block did.
  if (timers_.InGap() && exchange_ == Exchange::Rewind && pass_->Certain() && !pass_->Pointer().Written() &&
      !(step_ == SessionStep::Write && !resuming_)) {
    timers_.StopExchange();
    ReadNext(nowMs);
  }
}

void DeviceSession::OnDifference(std::size_t address, std::int64_t nowMs) {
  suspectedDifference_ = -1;
  heldMisfits_ = 0;
  if (firstDifference_ < 0 || static_cast<long>(address) < firstDifference_) {
    firstDifference_ = static_cast<long>(address);
  }
  if (config_.job == SessionJob::Verify) {
    Fail(SessionStep::Verify, "verify: " + Hex4(address) + " differs", nowMs);
    return;
  }
  if (seekedThisRound_ && seeks_) StopSeeking("a difference after resumes at their blocks");
  // Writing again cannot set bits that are 0; only an erase can.
  if (eraseRound_ < config_.policy.eraseRounds) {
    Note(Hex4(address) + " reads back wrong: erase round " + std::to_string(eraseRound_ + 1) +
         " of " + std::to_string(config_.policy.eraseRounds));
    // A copy of a reply taken for a lost block's would write the next
    // block in its place: the next round writes with the copies' guard.
    ledger_.GuardAfterDifference(waits_.DifferenceGuardMs());
    StartErase(nowMs);
  } else if (step_ == SessionStep::Verify) {
    Fail(SessionStep::Verify, "verify: " + Hex4(address) + " differs", nowMs);
  } else {
    Fail(SessionStep::Write, "write: " + Hex4(address) + " reads back wrong", nowMs);
  }
}

void DeviceSession::Restart(std::int64_t nowMs) {
  EnterStep(SessionStep::Restart, nowMs);
  Begin(Exchange::Restart, {cmd::kRestart}, nowMs);
}

void DeviceSession::Fail(SessionStep step, const std::string &error, std::int64_t nowMs) {
  failed_ = true;
  failedStep_ = step;
  error_ = error;
  if ((config_.job == SessionJob::Flash && eraseSent_) ||
      (config_.job == SessionJob::Verify && config_.stayOnDifference && firstDifference_ >= 0)) {
    // The flash no longer holds a working program, or is about to be
    // written: stay in the boot-loader so the device can be flashed at once.
    Finish(false);
  } else if (step == SessionStep::Reboot) {
    // Nothing ever answered; one 'E' in case the boot-loader came up late.
    Send(config_.commandPort, {cmd::kRestart});
    Finish(false);
  } else {
    // Nothing was erased: send the device back to its application. Whether
    // the 'E' is answered does not change the outcome.
    timers_.Stop(Timer::StepLimit);
    Restart(nowMs);
  }
}

void DeviceSession::Finish(bool restartConfirmed) {
  timers_.StopAll();
  exchange_ = Exchange::None;
  wantsBackup_ = false;
  if (failed_) {
    outcome_ = SessionOutcome::Failed;
    step_ = failedStep_;
  } else {
    // The verify already proved the flash; a lost CR to 'E' does not undo it.
    if (!restartConfirmed) Note("restart not confirmed");
    outcome_ = SessionOutcome::Succeeded;
    step_ = SessionStep::Done;
  }
  events_.push_back({SessionEvent::Kind::Finished, step_, error_});
}

}  // namespace pelk
