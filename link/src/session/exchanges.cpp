#include "session/exchanges.h"

#include <algorithm>
#include <utility>

#include "pelk/printable_text.h"
#include "pelk/protocol.h"
#include "session/core.h"

namespace pelk::session {

RequestKind KindOf(Exchange exchange) {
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

Exchange ExchangeOf(RequestKind kind) {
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

void Exchanges::Send(std::uint16_t port, std::vector<unsigned char> bytes) {
  RequestKind kind = RequestKind::Reboot;
  if (!bytes.empty() && KindOfCommand(bytes[0], &kind)) {
    ++core_.progress.requestsByKind[static_cast<std::size_t>(kind)];
  }
  core_.outbox.push_back({port, std::move(bytes)});
  core_.ledger.Queued();
  ++core_.progress.requests;
}

RttEstimator *Exchanges::EstimatorOf(Exchange exchange) {
  switch (exchange) {
    case Exchange::Write: return &core_.waits.Writes();
    case Exchange::Read:
    case Exchange::SeekRead: return &core_.waits.Reads();
    case Exchange::Erase:  // its wait is its own and says nothing of the round trip
    case Exchange::None: return nullptr;
    default: return &core_.waits.Control();
  }
}

int Exchanges::WaitFor(Exchange exchange) const {
  switch (exchange) {
    case Exchange::Erase: return core_.waits.EraseMs(sends_);
    // On a device proven to seek, a lost block costs its address and the
    // block again, not a walk from 0: its wait is as short as block 0's. A
    // walk keeps the read window's reads in flight.
    case Exchange::Write:
      return core_.waits.WriteMs(core_.seek.Seeks() ? 0 : core_.write.BlockAddress(), core_.blockSize,
                                 core_.reads.ReadsInFlight());
    case Exchange::Read: return core_.reads.WaitMs();
    case Exchange::SeekRead: return core_.waits.ReadMs(false, 0, core_.blockSize);  // a lost one costs a round
    default: return core_.waits.ControlMs();
  }
}

void Exchanges::Prepare(Exchange exchange, std::vector<unsigned char> request) {
  exchange_ = exchange;
  request_ = std::move(request);
  sends_ = 0;
}

void Exchanges::Begin(Exchange exchange, std::vector<unsigned char> request, std::int64_t nowMs) {
  Prepare(exchange, std::move(request));
  misfit_.clear();
  RequestLedger &ledger = core_.ledger;
  ledger.ForgetTimedOut();
  std::int64_t goAt = nowMs;
  Timer gap = Timer::Quiet;
  // Before the requests whose CR reply must not be confused with a stale
  // one: a quiet period when a stale reply may still be on its way.
  const bool mustNotBeConfused = exchange == Exchange::Erase || exchange == Exchange::Rewind ||
                                 exchange == Exchange::Restart || exchange == Exchange::Write ||
                                 exchange == Exchange::SeekAddress;
  if (dirty_ && mustNotBeConfused) {
    dirty_ = false;
    goAt = nowMs + core_.waits.QuietMs();
  }
  // Once copies were seen (or a difference may have come of one), a 1-byte
  // request goes out only when no copy of the last 1-byte reply can come.
  if (ledger.CopiesAbout() && OneByteReply(KindOf(exchange)) && ledger.LastOneByteReplyMs() >= 0) {
    const std::int64_t guard =
        ExchangeWaits::CopyGuardMs(ledger.CopiesSeen(), ledger.CopyDelayMs(), ledger.GuardMs());
    if (ledger.LastOneByteReplyMs() + guard > goAt) {
      goAt = ledger.LastOneByteReplyMs() + guard;
      gap = Timer::CopyGuard;
    }
  }
  if (goAt > nowMs) {
    core_.timers.Arm(gap, goAt, nowMs);
  } else {
    Transmit(nowMs);
  }
}

void Exchanges::Transmit(std::int64_t nowMs) {
  Send(core_.config.commandPort, request_);
  if (++sends_ > 1) ++core_.progress.retransmissions;
  sentMs_ = nowMs;
  core_.ledger.Sent(KindOf(exchange_), core_.write.BlockAddress(), sends_, nowMs);
  const int blockSends = core_.write.BlockSends();
  if (sends_ == 1 && (exchange_ != Exchange::Write || blockSends == 1)) firstSentMs_ = nowMs;
  std::int64_t waitMs = static_cast<std::int64_t>(WaitFor(exchange_));
  if (exchange_ == Exchange::Restart && sends_ > 1) {
    waitMs = ExchangeWaits::RestartResendWaitMs(waitMs, firstSentMs_, nowMs);
  }
  // No exchange gives up sooner than the console would.
  const int sent = exchange_ == Exchange::Write ? blockSends : sends_;
  // The probe's requests go once each: the probe decides what follows.
  const bool probing = exchange_ == Exchange::SeekAddress || exchange_ == Exchange::SeekRead;
  if (sent >= core_.config.policy.attempts && exchange_ != Exchange::Find && exchange_ != Exchange::Read &&
      !probing) {
    waitMs = core_.waits.LastSendWaitMs(waitMs, firstSentMs_, nowMs);
  }
  core_.timers.Arm(Timer::Reply, nowMs + waitMs, nowMs);
}

void Exchanges::OnGapEnd(Timer gap, std::int64_t nowMs) {
  core_.ledger.ForgetTimedOut();
  switch (gap) {
    case Timer::LengthHeld: core_.reads.Next(nowMs); return;  // a held length is free again
    case Timer::ResumeGap: core_.write.Resume(nowMs); return;
    default: Transmit(nowMs); return;
  }
}

// ---------------------------------------------------------------- replies

void Exchanges::OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  const Attributed attributed = core_.ledger.Attribute(data, length, nowMs);
  SessionProgress &progress = core_.progress;
  switch (attributed.attribution) {
    case Attribution::Current: OnReply(data, length, nowMs); return;
    case Attribution::Held:
      // The awaited read's length, bytes that do not fit the pass: the
      // probe's read has its own judge.
      if (exchange_ == Exchange::SeekRead) {
        OnReply(data, length, nowMs);
        return;
      }
      ++progress.ignored;
      return;
    case Attribution::Late:
      ++progress.late;
      if (attributed.read != nullptr && core_.seek.IsProbeRead(*attributed.read)) {
        // The probe went on without it.
      } else if (attributed.read != nullptr) {
        core_.reads.OnLate(*attributed.read, data, nowMs);
      } else if (attributed.ofTimedOut) {
        OnLateReply(data, length, nowMs);
      } else if (length == 1) {
        core_.write.OnExtraReply();
        if (attributed.mayHaveRewound) core_.reads.MayHaveRewound();
        if (attributed.mayHaveWritten) core_.reads.MayHaveWritten(nowMs);
        // A block's reply that later ones overtook teaches the writes' wait
        // how late its replies come.
        if (attributed.lateBlockMs >= 0) core_.waits.Writes().Late(static_cast<double>(attributed.lateBlockMs));
      }
      return;
    case Attribution::Copy:
      ++progress.duplicates;
      if (attributed.firstCopy) core_.reads.OnFirstCopy();
      core_.reads.CopyOf(attributed, data);
      if (length == 1) core_.write.OnExtraReply();
      if (attributed.mayHaveRewound) core_.reads.MayHaveRewound();
      if (attributed.mayHaveWritten) core_.reads.MayHaveWritten(nowMs);
      return;
    case Attribution::Stranger: OnStranger(attributed, data, length); return;
  }
}

void Exchanges::OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // Karn's rule: only an exchange sent once gives a round-trip sample. A
  // read's is its own send's: others may have gone out after it. The first
  // 'Q' answered gives one however often it was polled, timed from the last
  // poll: an earlier poll went to a device not yet listening, or its reply
  // would have come before the next poll, one wait later (a wrong guess is
  // a short wait the Eifel response mends). Without it, the first control
  // exchange that lost its reply would wait the initial 200 ms and a gap of
  // 800 ms.
  if (RttEstimator *estimator = EstimatorOf(exchange_)) {
    if (sends_ == 1 || exchange_ == Exchange::Find) {
      estimator->Sample(static_cast<double>(nowMs - (exchange_ == Exchange::Read ? core_.reads.SentMsOf(length, sentMs_) : sentMs_)));
    } else {
      estimator->Answered();
    }
  }
  core_.ledger.Answered(KindOf(exchange_), nowMs);
  core_.timers.StopExchange();
  if (sends_ > 1) dirty_ = true;  // the earlier sends may be answered too
  core_.OnAnswered(exchange_, data, length, nowMs);
}

void Exchanges::OnLateReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // The exchange whose wait just ended was answered after all: the wait
  // was spurious.
  const RequestLedger::TimedOut late = core_.ledger.TakeTimedOut();
  const Exchange exchange = ExchangeOf(late.kind);
  if (RttEstimator *estimator = EstimatorOf(exchange)) {
    if (late.sends == 1) estimator->Spurious(static_cast<double>(nowMs - late.sentMs));
  }
  core_.Note("a late reply came: the wait was spurious");
  core_.timers.StopExchange();
  exchange_ = exchange;
  sends_ = 0;  // no round-trip sample from it
  if (exchange_ == Exchange::Write) {
    core_.write.OnLateAnswer();
    request_ = {};
  }
  OnReply(data, length, nowMs);
}

void Exchanges::OnStranger(const Attributed &attributed, const unsigned char *data, std::size_t length) {
  ++core_.progress.ignored;
  if (length == 0) return;
  dirty_ = true;
  if (core_.timers.Running(Timer::Reply)) {
    misfit_ = PrintableText(reinterpret_cast<const char *>(data), std::min(length, kQuotedBytes));
  }
  core_.reads.Withdraw(attributed);
  core_.reads.MayHaveRead(attributed.mayHaveRead);
}

// ---------------------------------------------------------------- timeouts

void Exchanges::OnTimeout(std::int64_t nowMs) {
  ++core_.progress.timeouts;
  const SessionConfig &config = core_.config;
  if (exchange_ == Exchange::Find) {
    // Polling for a boot-loader that is still starting: no backoff, and the
    // reboot request again in case the first one was lost. The boot
    // deadline runs beside. No pause after a resent 'X': the 'Q's before it
    // went to whatever listened, and a boot-loader still starting ignores
    // it, so a pause would only delay finding one.
    if (nowMs - rebootSentMs_ >= config.policy.rebootResendMs) {
      core_.Note("no answer to 'Q': reboot request sent again");
      Send(config.rebootPort, {cmd::kReboot});
      rebootSentMs_ = nowMs;
    }
    Transmit(nowMs);
    return;
  }
  if (exchange_ == Exchange::SeekAddress || exchange_ == Exchange::SeekRead) {
    core_.seek.OnTimeout(nowMs);
    return;
  }
  if (exchange_ == Exchange::Read) {
    std::vector<unsigned char> &held = core_.ledger.Held();
    if (!held.empty() && core_.reads.Pass()->Clean()) {
      // Only the held-back reply came, in a pass without a doubt: it was
      // the reply after all. After a doubt it is taken for a stale one.
      --core_.progress.timeouts;
      const std::vector<unsigned char> reply = std::move(held);
      held.clear();
      sends_ = 0;  // no round-trip sample from it
      OnReply(reply.data(), reply.size(), nowMs);
      return;
    }
    core_.reads.OnTimeout(nowMs);
    return;
  }
  if (RttEstimator *estimator = EstimatorOf(exchange_)) estimator->Timeout();
  dirty_ = true;
  if (exchange_ == Exchange::Write) {
    core_.write.OnTimeout(nowMs);
    return;
  }
  if (exchange_ == Exchange::Restart) {
    OnRestartTimeout(nowMs);
    return;
  }
  if (sends_ >= config.policy.attempts && exchange_ == Exchange::Rewind && core_.seek.OnRewindExhausted(nowMs)) {
    return;
  }
  if (sends_ >= config.policy.attempts) {
    core_.Fail(core_.step, Exhausted(), nowMs);
    return;
  }
  core_.Note(std::string("no answer to '") + static_cast<char>(request_[0]) + "': sent again");
  // The same request again after a gap in which its late reply may still
  // come.
  core_.ledger.WaitEnded();
  dirty_ = false;
  core_.timers.Arm(Timer::ResendGap, nowMs + core_.waits.ResendGapMs(), nowMs);
}

void Exchanges::OnRestartTimeout(std::int64_t nowMs) {
  // No answer to 'E' after the console's wait: the device restarted after a
  // lost CR, most likely, and will answer no resend. The run's outcome
  // stands (the steps before proved it); only the restart is unconfirmed.
  if (sends_ >= core_.config.policy.attempts || ExchangeWaits::RestartOver(firstSentMs_, nowMs)) {
    core_.Finish(false);
    return;
  }
  core_.Note("no answer to 'E': sent again");
  // At once, without a resend gap: any CR, late or not, ends the run.
  core_.ledger.WaitEnded();
  dirty_ = false;
  Transmit(nowMs);
}

std::string Exchanges::Exhausted() const {
  const std::string command = std::string("'") + static_cast<char>(request_[0]) + "'";
  if (!misfit_.empty()) return "bad answer to " + command + ": " + misfit_;
  return "no answer to " + command;
}

}  // namespace pelk::session
