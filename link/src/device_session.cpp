// One device's run as a state machine. The protocol has no sequence numbers
// and four commands share the same 1-byte CR reply, so most of this file is
// about attribution: which request a datagram answers.
//
// - A datagram that does not fit the request in flight (wrong length or
//   first byte) is counted and ignored; the wait goes on. Answering it with
//   a resend would only breed more stale replies.
// - Neighbouring reads ask different lengths (ReadCursor), so a late or
//   doubled read reply has the wrong length.
// - Once an exchange was sent twice or an odd datagram came, a stale reply
//   may still be on its way ("dirty"). Before the requests whose CR reply
//   must not be confused ('e', and 'A' which every read pass and every
//   resume starts with) the session then waits a quiet period and drops
//   whatever arrives in it. Other requests go out at once: a stale CR taken
//   for a block's reply costs at most a rewrite, found by the verify.
// - A read reply that differs from the image only counts as a difference
//   when nothing odd happened since the last rewind; otherwise the session
//   rewinds and reads again.
// - Success needs every image byte proved by a read reply placed at exactly
//   one address. An unexpected extra read reply takes back the last few
//   proofs, since one of them may have been its look-alike.
#include "pelk/device_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "pelk/protocol.h"
#include "pelk/printable_text.h"

namespace pelk {

namespace {

// Proofs taken back when an unexplained read reply turns up: the replies
// it may have been taken for.
constexpr std::size_t kRecentReplies = 4;
// Bytes of an odd reply quoted in an error text.
constexpr std::size_t kQuotedBytes = 16;

std::string Hex4(std::size_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04zX", address);
  return text;
}

std::string Quoted(unsigned char command) {
  return std::string("'") + static_cast<char>(command) + "'";
}

std::vector<unsigned char> ReadFrame(unsigned length) {
  return {cmd::kReadBlock, static_cast<unsigned char>(length >> 8),
          static_cast<unsigned char>(length & 0xFF), cmd::kBlockMarker};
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
    : config_(std::move(config)), timer_(config_.policy.wait) {
  if (config_.policy.attempts < 1) config_.policy.attempts = 1;
  if (config_.policy.eraseRounds < 1) config_.policy.eraseRounds = 1;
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
  return timerKind_ == Timer::None ? -1 : wakeMs_;
}

bool DeviceSession::PopDatagram(SessionDatagram *out) {
  if (outbox_.empty()) return false;
  *out = std::move(outbox_.front());
  outbox_.pop_front();
  return true;
}

bool DeviceSession::PopEvent(SessionEvent *out) {
  if (events_.empty()) return false;
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
}

void DeviceSession::EnterStep(SessionStep step) {
  step_ = step;
  progress_.done = 0;
  switch (step) {
    case SessionStep::ReadBack: progress_.total = readBackLimit_; break;
    case SessionStep::Write:
    case SessionStep::Verify: progress_.total = config_.image.size(); break;
    default: progress_.total = 0; break;
  }
  events_.push_back({SessionEvent::Kind::StepStarted, step, {}});
}

void DeviceSession::Note(const std::string &text) {
  events_.push_back({SessionEvent::Kind::Note, step_, text});
}

// ---------------------------------------------------------------- inputs

void DeviceSession::Start(std::int64_t nowMs) {
  if (phase_ != Phase::Idle) return;
  EnterStep(SessionStep::Reboot);
  Send(config_.rebootPort, {cmd::kReboot});
  rebootSentMs_ = nowMs;
  bootDeadlineMs_ = nowMs + config_.policy.bootDeadlineMs;
  phase_ = Phase::RebootPause;
  timerKind_ = Timer::Pause;
  wakeMs_ = nowMs + config_.policy.rebootPauseMs;
}

void DeviceSession::OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  if (outcome_ != SessionOutcome::Running || phase_ == Phase::Idle) {
    ++progress_.ignored;
    return;
  }
  // An empty datagram can never be taken for a reply, nor be mistaken later.
  if (length == 0) {
    ++progress_.ignored;
    return;
  }
  if (timerKind_ == Timer::Reply && Fits(data, length)) {
    if (!Echo(data, length)) {
      OnReply(data, length, nowMs);
    } else if (echo_.empty()) {
      // Held back: taken only if the wait ends with nothing better.
      echo_.assign(data, data + length);
      ++progress_.ignored;
    } else {
      OnStray(data, length, nowMs);
    }
    return;
  }
  // A late reply to a read that timed out: its length is known and differs
  // from its neighbours', so it can still be placed.
  const bool reading = phase_ == Phase::ReadBackRead || phase_ == Phase::ResumeRead ||
                       phase_ == Phase::VerifyRead;
  const bool rewindingAfterRead =
      timerKind_ == Timer::Quiet && (phase_ == Phase::ReadBackRewind ||
                                     phase_ == Phase::ResumeRewind ||
                                     phase_ == Phase::VerifyRewind);
  // One whose bytes differ from where that request read is something else.
  if ((reading || rewindingAfterRead) && cursor_.LateLength() == length) {
    const std::vector<unsigned char> &reference = Reference();
    ReadCursor trial = cursor_;
    const ReadCursor::Result result = trial.OnLateReply(data, reference.data(), reference.size());
    if (result.verdict != ReadCursor::Verdict::Mismatch) {
      cursor_ = trial;
      log_.LateAnswered(data, static_cast<unsigned>(length));
      OnRead(result, data, static_cast<unsigned>(length), nowMs);
      return;
    }
  }
  OnStray(data, length, nowMs);
}

bool DeviceSession::Echo(const unsigned char *data, std::size_t length) const {
  // A read reply that fits no place but repeats an earlier exchange's bytes
  // is a copy, or a late reply that happens to have this length: dropped,
  // and the wait goes on.
  if (phase_ != Phase::ReadBackRead && phase_ != Phase::ResumeRead && phase_ != Phase::VerifyRead) {
    return false;
  }
  const std::vector<unsigned char> &reference = Reference();
  ReadCursor trial = cursor_;
  const ReadCursor::Verdict verdict = trial.OnReply(data, reference.data(), reference.size()).verdict;
  return (verdict == ReadCursor::Verdict::Mismatch || verdict == ReadCursor::Verdict::Unplaced) &&
         log_.Echo(data, static_cast<unsigned>(length), reference.data(), reference.size());
}

void DeviceSession::OnTime(std::int64_t nowMs) {
  if (outcome_ != SessionOutcome::Running || timerKind_ == Timer::None || nowMs < wakeMs_) return;
  const Timer kind = timerKind_;
  timerKind_ = Timer::None;
  wakeMs_ = -1;
  switch (kind) {
    case Timer::Pause:
      if (phase_ == Phase::RebootPause) {
        phase_ = Phase::Find;
        request_ = {cmd::kFind};
        sends_ = 0;
      }
      Transmit(nowMs);
      break;
    case Timer::Quiet: Transmit(nowMs); break;
    case Timer::Reply:
      if (!echo_.empty() && pristine_) {
        // Only the held-back reply came, and nothing odd happened since the
        // rewind: it was the reply after all (the flash repeats bytes seen
        // before where the image does not).
        const std::vector<unsigned char> echo = std::move(echo_);
        echo_.clear();
        ++sends_;  // no round-trip sample from it
        OnReply(echo.data(), echo.size(), nowMs);
      } else {
        echo_.clear();
        OnNoReply(nowMs);
      }
      break;
    case Timer::None: break;
  }
}

void DeviceSession::BackupSaved(bool ok, const std::string &error, std::int64_t nowMs) {
  if (!wantsBackup_) return;
  wantsBackup_ = false;
  if (!ok) {
    // The old flash is not safe anywhere: never erase.
    Fail(SessionStep::Backup, "backup: " + error, nowMs);
  } else if (config_.job == SessionJob::Flash) {
    StartErase(nowMs);
  } else {
    Restart(nowMs);
  }
}

// ---------------------------------------------------------------- exchanges

void DeviceSession::Send(std::uint16_t port, std::vector<unsigned char> bytes) {
  outbox_.push_back({port, std::move(bytes)});
  ++progress_.requests;
}

void DeviceSession::Begin(Phase phase, std::vector<unsigned char> bytes, std::int64_t nowMs) {
  phase_ = phase;
  request_ = std::move(bytes);
  sends_ = 0;
  misfit_.clear();
  const bool mustNotBeConfused = phase == Phase::Erase || phase == Phase::ReadBackRewind ||
                                 phase == Phase::WriteRewind || phase == Phase::ResumeRewind ||
                                 phase == Phase::VerifyRewind || phase == Phase::Restart;
  if (dirty_ && mustNotBeConfused) {
    QuietThen(nowMs);
  } else {
    Transmit(nowMs);
  }
}

void DeviceSession::QuietThen(std::int64_t nowMs) {
  dirty_ = false;
  timerKind_ = Timer::Quiet;
  wakeMs_ = nowMs + timer_.TimeoutMs();
}

void DeviceSession::Transmit(std::int64_t nowMs) {
  Send(config_.commandPort, request_);
  echo_.clear();
  if (++sends_ > 1) ++progress_.retransmissions;
  sentMs_ = nowMs;
  timerKind_ = Timer::Reply;
  wakeMs_ = nowMs + WaitFor(phase_);
  if (phase_ == Phase::Find) wakeMs_ = std::min(wakeMs_, std::max(nowMs, bootDeadlineMs_));
}

int DeviceSession::WaitFor(Phase phase) const {
  return phase == Phase::Erase ? config_.policy.eraseWaitMs : timer_.TimeoutMs();
}

bool DeviceSession::Fits(const unsigned char *data, std::size_t length) const {
  switch (phase_) {
    case Phase::Find: return data[0] == cmd::kYes;
    case Phase::BlockSize: return length == 3 && data[0] == cmd::kYes;
    // A block's reply is not examined beyond being one byte: read replies
    // are longer, and a CR look-alike is caught by the verify.
    case Phase::WriteBlock: return length == 1;
    case Phase::ReadBackRead:
    case Phase::ResumeRead:
    case Phase::VerifyRead: return length == cursor_.Outstanding();
    case Phase::Programming:
    case Phase::Erase:
    case Phase::ReadBackRewind:
    case Phase::WriteRewind:
    case Phase::ResumeRewind:
    case Phase::VerifyRewind:
    case Phase::Restart: return length == 1 && data[0] == cmd::kCR;
    default: return false;
  }
}

void DeviceSession::OnStray(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  ++progress_.ignored;
  dirty_ = true;
  pristine_ = false;
  if (timerKind_ == Timer::Reply) {
    misfit_ = PrintableText(reinterpret_cast<const char *>(data), std::min(length, kQuotedBytes));
  }
  // A read-sized datagram nobody asked for: a doubled or very late reply.
  // Unless the log explains it, one of the replies taken lately may have
  // been its look-alike, so their proofs are taken back.
  const bool readSized = length >= 2 && length <= blockSize_;
  if (!readSized) return;
  const std::vector<unsigned char> &reference = Reference();
  if (!log_.Suspicious(data, static_cast<unsigned>(length), reference.data(), reference.size(),
                       step_ == SessionStep::ReadBack)) {
    return;
  }
  // In the read-back only new bytes rest on replies alone; the walk over
  // bytes already read is checked by content at every step.
  if (step_ == SessionStep::ReadBack) {
    const std::vector<ReadLog::Taken> taken = log_.Recent(kRecentReplies);
    if (std::none_of(taken.begin(), taken.end(), [](const ReadLog::Taken &t) { return t.extended; })) {
      return;
    }
  }
  const bool reading = phase_ == Phase::ReadBackRead || phase_ == Phase::VerifyRead;
  const bool checkingVerify = phase_ == Phase::Restart && timerKind_ == Timer::Quiet &&
                              !failed_ && config_.job != SessionJob::Backup;
  if (reading || checkingVerify) Suspect("an unexplained read reply", nowMs);
}

void DeviceSession::OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  // Karn's rule: only an exchange sent once gives a round-trip sample. The
  // erase's wait is its own and says nothing about the round trip.
  if (sends_ == 1 && phase_ != Phase::Erase) timer_.OnSample(static_cast<double>(nowMs - sentMs_));
  timer_.OnReply();
  timerKind_ = Timer::None;
  wakeMs_ = -1;
  if (sends_ > 1) dirty_ = true;  // the earlier sends may be answered too

  switch (phase_) {
    case Phase::Find:
      EnterStep(SessionStep::Programming);
      Begin(Phase::Programming, {cmd::kProgramming}, nowMs);
      break;
    case Phase::Programming:
      EnterStep(SessionStep::BlockSize);
      Begin(Phase::BlockSize, {cmd::kBlockSize}, nowMs);
      break;
    case Phase::BlockSize:
      blockSize_ = data[1] * 256u + data[2];
      progress_.blockSize = blockSize_;
      if (!BlockSizeUsable(blockSize_)) {
        Fail(SessionStep::BlockSize, "block size " + std::to_string(blockSize_) + " is unusable",
             nowMs);
      } else {
        AfterBlockSize(nowMs);
      }
      break;
    case Phase::ReadBackRewind:
    case Phase::ResumeRewind:
    case Phase::VerifyRewind: {
      // A rewind that follows a pass which gained nothing is a stall; the
      // device reads back but never the same twice, or never far enough.
      if (!gained_ && ++stalls_ >= 2 * config_.policy.attempts) {
        Fail(step_, "no progress after " + std::to_string(stalls_) + " rewinds", nowMs);
        return;
      }
      if (gained_) stalls_ = 0;
      gained_ = false;
      cursor_.Rewind();
      log_.EndDoubts();
      pristine_ = !dirty_;
      phase_ = phase_ == Phase::ReadBackRewind ? Phase::ReadBackRead
               : phase_ == Phase::ResumeRewind ? Phase::ResumeRead
                                               : Phase::VerifyRead;
      ReadNext(nowMs);
      break;
    }
    case Phase::ReadBackRead:
    case Phase::ResumeRead:
    case Phase::VerifyRead: {
      silentReads_ = 0;
      const std::vector<unsigned char> &reference = Reference();
      if (log_.MayBeLate(data, static_cast<unsigned>(length), reference.data(), reference.size(),
                         nowMs)) {
        // It may answer an earlier request: not taken, as if it never came.
        Note("a reply that may be a late one: not taken");
        const std::size_t at = cursor_.Lowest();
        cursor_.NoReply();
        // Its reply did come: it raises no doubt of its own about later ones.
        log_.Unanswered(nowMs);
        OnReadUnanswered(at, nowMs);
        return;
      }
      const ReadCursor::Result result = cursor_.OnReply(data, reference.data(), reference.size());
      const bool placed = result.verdict == ReadCursor::Verdict::Matched ||
                          result.verdict == ReadCursor::Verdict::Extended;
      log_.Answered(data, placed ? result.at : ReadLog::kUnplaced,
                    result.verdict == ReadCursor::Verdict::Extended);
      OnRead(result, data, static_cast<unsigned>(length), nowMs);
      if (outcome_ == SessionOutcome::Running && timerKind_ == Timer::None &&
          (phase_ == Phase::ReadBackRead || phase_ == Phase::ResumeRead ||
           phase_ == Phase::VerifyRead)) {
        ReadNext(nowMs);
      }
      break;
    }
    case Phase::Erase:
      EnterStep(SessionStep::Write);
      log_.Clear();
      block_ = 0;
      blockSends_ = 0;
      gained_ = true;
      stalls_ = 0;
      Begin(Phase::WriteRewind, {cmd::kSetAddress, 0, 0}, nowMs);
      break;
    case Phase::WriteRewind: SendBlock(nowMs); break;
    case Phase::WriteBlock:
      ++block_;
      blockSends_ = 0;
      gained_ = true;
      progress_.done = std::min(config_.image.size(), block_ * blockSize_);
      SendBlock(nowMs);
      break;
    case Phase::Restart: Finish(true); break;
    default: break;
  }
}

void DeviceSession::OnNoReply(std::int64_t nowMs) {
  ++progress_.timeouts;
  switch (phase_) {
    case Phase::Find:
      // Polling for a boot-loader that is still starting: no backoff, and
      // the reboot request again in case the first one was lost.
      if (nowMs >= bootDeadlineMs_) {
        Fail(SessionStep::Reboot, "no answer to 'Q' within the boot deadline", nowMs);
      } else if (nowMs - rebootSentMs_ >= config_.policy.rebootResendMs) {
        Note("no answer to 'Q': reboot request sent again");
        Send(config_.rebootPort, {cmd::kReboot});
        rebootSentMs_ = nowMs;
        timerKind_ = Timer::Pause;
        wakeMs_ = std::min(nowMs + config_.policy.rebootPauseMs, bootDeadlineMs_);
      } else {
        Transmit(nowMs);
      }
      return;
    case Phase::ReadBackRead:
    case Phase::ResumeRead:
    case Phase::VerifyRead: OnReadNoReply(nowMs); return;
    case Phase::WriteBlock:
      timer_.OnTimeout();
      dirty_ = true;
      if (blockSends_ >= config_.policy.attempts) {
        Fail(SessionStep::Write, "no answer to 'B' at " + Hex4(block_ * blockSize_), nowMs);
        return;
      }
      // The block may or may not have been written and the pointer may or
      // may not have moved: rewind, read forward to it, write it again.
      // Writing the same bytes twice changes nothing on NOR flash.
      Note("no answer to the block at " + Hex4(block_ * blockSize_) + ": rewinding to resume");
      gained_ = true;
      Begin(Phase::ResumeRewind, {cmd::kSetAddress, 0, 0}, nowMs);
      return;
    default: break;
  }
  if (phase_ != Phase::Erase) timer_.OnTimeout();
  dirty_ = true;
  if (sends_ < config_.policy.attempts) {
    Note("no answer to " + Quoted(request_[0]) + ": sent again");
    Transmit(nowMs);
    return;
  }
  if (phase_ == Phase::Restart) {
    Finish(false);
  } else {
    Fail(step_, Exhausted(), nowMs);
  }
}

std::string DeviceSession::Exhausted() const {
  const std::string command = Quoted(request_[0]);
  if (!misfit_.empty()) return "bad answer to " + command + ": " + misfit_;
  return "no answer to " + command;
}

// ---------------------------------------------------------------- steps

void DeviceSession::AfterBlockSize(std::int64_t nowMs) {
  cursor_ = ReadCursor(blockSize_);
  readBackLimit_ = (kReadBackLimit / blockSize_) * blockSize_;
  if (config_.job == SessionJob::Verify) {
    StartVerify(nowMs);
  } else if (config_.job == SessionJob::Flash && !config_.readBack) {
    StartErase(nowMs);
  } else {
    readBack_.clear();
    best_ = 0;
    log_.Clear();
    EnterStep(SessionStep::ReadBack);
    gained_ = true;
    stalls_ = 0;
    Begin(Phase::ReadBackRewind, {cmd::kSetAddress, 0, 0}, nowMs);
  }
}

void DeviceSession::StartErase(std::int64_t nowMs) {
  ++eraseRound_;
  progress_.eraseRounds = static_cast<unsigned>(eraseRound_);
  eraseSent_ = true;
  EnterStep(SessionStep::Erase);
  Begin(Phase::Erase, {cmd::kErase}, nowMs);
}

void DeviceSession::SendBlock(std::int64_t nowMs) {
  const std::size_t offset = block_ * blockSize_;
  progress_.done = std::min(offset, config_.image.size());
  if (offset >= config_.image.size()) {
    StartVerify(nowMs);
    return;
  }
  const std::size_t count = std::min<std::size_t>(blockSize_, config_.image.size() - offset);
  std::vector<unsigned char> frame = {cmd::kWriteBlock, static_cast<unsigned char>(count >> 8),
                                      static_cast<unsigned char>(count & 0xFF), cmd::kBlockMarker};
  frame.insert(frame.end(), config_.image.begin() + static_cast<long>(offset),
               config_.image.begin() + static_cast<long>(offset + count));
  // A block written again after a resume counts as sent again.
  if (++blockSends_ > 1) ++progress_.retransmissions;
  Begin(Phase::WriteBlock, std::move(frame), nowMs);
}

void DeviceSession::StartVerify(std::int64_t nowMs) {
  EnterStep(SessionStep::Verify);
  verified_.assign(config_.image.size(), 0);
  unverified_ = config_.image.size();
  best_ = 0;
  log_.Clear();
  gained_ = true;
  stalls_ = 0;
  if (unverified_ == 0) {
    Restart(nowMs);
    return;
  }
  Rewind(Phase::VerifyRewind, nowMs);
}

void DeviceSession::Rewind(Phase phase, std::int64_t nowMs) {
  if (phase == Phase::VerifyRewind) {
    // The next pass reads up to the last byte not yet proved.
    readEnd_ = 0;
    for (std::size_t i = verified_.size(); i > 0; --i) {
      if (!verified_[i - 1]) {
        readEnd_ = i;
        break;
      }
    }
  }
  Begin(phase, {cmd::kSetAddress, 0, 0}, nowMs);
}

const std::vector<unsigned char> &DeviceSession::Reference() const {
  return phase_ == Phase::ReadBackRead || phase_ == Phase::ReadBackRewind ? readBack_
                                                                           : config_.image;
}

void DeviceSession::ReadNext(std::int64_t nowMs) {
  std::size_t end = 0;
  Phase rewind = Phase::VerifyRewind;
  switch (phase_) {
    case Phase::ReadBackRead:
      if (ReadBackEnded()) {
        EnterStep(SessionStep::Backup);
        progress_.done = progress_.total = readBack_.size();
        phase_ = Phase::BackupWait;
        wantsBackup_ = true;
        return;
      }
      end = readBackLimit_;
      rewind = Phase::ReadBackRewind;
      break;
    case Phase::ResumeRead:
      end = block_ * blockSize_;
      rewind = Phase::ResumeRewind;
      if (cursor_.Certain() && cursor_.Lowest() == end) {
        gained_ = true;
        SendBlock(nowMs);
        return;
      }
      break;
    case Phase::VerifyRead:
      end = readEnd_;
      if (unverified_ == 0) {
        Restart(nowMs);
        return;
      }
      if (cursor_.Certain() && cursor_.Lowest() >= end) {
        Note("rereading what is not yet verified");
        Rewind(Phase::VerifyRewind, nowMs);
        return;
      }
      break;
    default: return;
  }
  const unsigned length = cursor_.Lost() ? 0 : cursor_.PlanLength(end);
  if (length == 0) {
    Note("read position unsure: rewinding");
    Rewind(rewind, nowMs);
    return;
  }
  log_.Sent(cursor_.Places(), length);
  cursor_.Sent(length);
  Begin(phase_, ReadFrame(length), nowMs);
}

void DeviceSession::OnReadNoReply(std::int64_t nowMs) {
  timer_.OnTimeout();
  dirty_ = true;
  pristine_ = false;
  const std::size_t at = cursor_.Lowest();
  cursor_.NoReply();
  // A late reply is looked for while the wait it missed lasts twice over.
  log_.Unanswered(nowMs + 2 * timer_.TimeoutMs());
  if (++silentReads_ >= config_.policy.attempts) {
    Fail(step_, "no answer to 'g' at " + Hex4(at), nowMs);
    return;
  }
  OnReadUnanswered(at, nowMs);
}

void DeviceSession::OnReadUnanswered(std::size_t at, std::int64_t nowMs) {
  dirty_ = true;
  pristine_ = false;
  // With an image (or bytes already read) to compare with, the next reply
  // shows where the pointer stands. Past the bytes known it cannot: the
  // read-back rewinds, and a late reply in the quiet before the rewind
  // still saves it.
  if (phase_ == Phase::ReadBackRead && cursor_.Highest() > readBack_.size()) {
    Note("no answer to 'g' at " + Hex4(at) + ": rewinding");
    Rewind(Phase::ReadBackRewind, nowMs);
    return;
  }
  Note("no answer to 'g' at " + Hex4(at));
  ReadNext(nowMs);
}

void DeviceSession::Reached(std::size_t done) {
  // Progress is a new high: bytes proved or read that may later be taken
  // back do not count twice, so a run that keeps losing them ends.
  if (done > best_) {
    best_ = done;
    gained_ = true;
  }
}

void DeviceSession::OnRead(ReadCursor::Result result, const unsigned char *data, unsigned length,
                           std::int64_t nowMs) {
  const bool late = timerKind_ != Timer::None;  // the request in flight is still unanswered
  switch (result.verdict) {
    case ReadCursor::Verdict::Matched:
      if (phase_ == Phase::VerifyRead || phase_ == Phase::VerifyRewind) {
        for (std::size_t i = result.at; i < result.at + length; ++i) {
          if (!verified_[i]) {
            verified_[i] = 1;
            --unverified_;
          }
        }
        progress_.done = config_.image.size() - unverified_;
        Reached(progress_.done);
      }
      break;
    case ReadCursor::Verdict::Extended:
      if (phase_ != Phase::ReadBackRead && phase_ != Phase::ReadBackRewind) {
        Suspect("a reply past the image", nowMs);
        return;
      }
      if (result.at <= readBack_.size()) {
        readBack_.insert(readBack_.end(), data + (readBack_.size() - result.at), data + length);
        progress_.done = std::min(readBack_.size(), readBackLimit_);
        Reached(progress_.done);
      }
      break;
    case ReadCursor::Verdict::Mismatch:
      if (!pristine_ || late) {
        Suspect("a reply that differs after a loss", nowMs);
        return;
      }
      if (phase_ == Phase::ReadBackRead) {
        // The flash reads otherwise than before: keep what both reads agree on.
        Note(Hex4(result.difference) + " read differently than before: reading again");
        readBack_.resize(result.difference);
        Rewind(Phase::ReadBackRewind, nowMs);
        return;
      }
      if (firstDifference_ < 0 || static_cast<long>(result.difference) < firstDifference_) {
        firstDifference_ = static_cast<long>(result.difference);
      }
      if (config_.job == SessionJob::Verify) {
        Fail(SessionStep::Verify, "verify: " + Hex4(result.difference) + " differs", nowMs);
        return;
      }
      // Writing again cannot set bits that are 0; only an erase can.
      if (eraseRound_ < config_.policy.eraseRounds) {
        Note(Hex4(result.difference) + " reads back wrong: erase round " +
             std::to_string(eraseRound_ + 1) + " of " +
             std::to_string(config_.policy.eraseRounds));
        StartErase(nowMs);
      } else if (phase_ == Phase::VerifyRead) {
        Fail(SessionStep::Verify, "verify: " + Hex4(result.difference) + " differs", nowMs);
      } else {
        Fail(SessionStep::Write, "write: " + Hex4(result.difference) + " reads back wrong",
             nowMs);
      }
      return;
    case ReadCursor::Verdict::Unresolved:
      break;
    case ReadCursor::Verdict::Unplaced:
      Suspect("a reply that fits no place", nowMs);
      return;
  }
  // A late reply in the quiet before a read-back rewind placed the pointer
  // after all: go on reading instead.
  if (phase_ == Phase::ReadBackRewind && timerKind_ == Timer::Quiet && cursor_.Certain() &&
      result.verdict != ReadCursor::Verdict::Unresolved) {
    timerKind_ = Timer::None;
    wakeMs_ = -1;
    phase_ = Phase::ReadBackRead;
    ReadNext(nowMs);
  }
}

bool DeviceSession::ReadBackEnded() {
  // Full blocks up to the first all-0xFF one; that one is dropped unless it
  // is the very first block. At most kReadBackLimit bytes.
  for (std::size_t start = 0; start + blockSize_ <= readBack_.size(); start += blockSize_) {
    const bool erased = std::all_of(readBack_.begin() + static_cast<long>(start),
                                    readBack_.begin() + static_cast<long>(start + blockSize_),
                                    [](unsigned char b) { return b == 0xFF; });
    if (erased) {
      readBack_.resize(start == 0 ? blockSize_ : start);
      return true;
    }
  }
  if (readBack_.size() >= readBackLimit_) {
    readBack_.resize(readBackLimit_);
    return true;
  }
  return false;
}

void DeviceSession::Suspect(const char *why, std::int64_t nowMs) {
  // Take back what the last replies proved: one of them may not have been
  // what it seemed. Then read again from 0.
  if (step_ == SessionStep::Restart) EnterStep(SessionStep::Verify);
  for (const ReadLog::Taken &accepted : log_.Recent(kRecentReplies)) {
    const std::size_t end = accepted.at + accepted.length;
    if (step_ == SessionStep::Verify) {
      for (std::size_t i = accepted.at; i < end && i < verified_.size(); ++i) {
        if (verified_[i]) {
          verified_[i] = 0;
          ++unverified_;
        }
      }
    } else if (step_ == SessionStep::ReadBack && accepted.extended &&
               accepted.at < readBack_.size()) {
      readBack_.resize(accepted.at);
    }
  }
  log_.Clear();
  progress_.done = step_ == SessionStep::Verify ? config_.image.size() - unverified_
                                                : std::min(readBack_.size(), readBackLimit_);
  Note(std::string(why) + ": reading again from 0");
  dirty_ = true;
  const Phase rewind = step_ == SessionStep::ReadBack ? Phase::ReadBackRewind
                       : step_ == SessionStep::Write  ? Phase::ResumeRewind
                                                      : Phase::VerifyRewind;
  Rewind(rewind, nowMs);
}

void DeviceSession::Restart(std::int64_t nowMs) {
  EnterStep(SessionStep::Restart);
  Begin(Phase::Restart, {cmd::kRestart}, nowMs);
}

void DeviceSession::Fail(SessionStep step, const std::string &error, std::int64_t nowMs) {
  failed_ = true;
  failedStep_ = step;
  error_ = error;
  if (config_.job == SessionJob::Flash && eraseSent_) {
    // The flash no longer holds a working program: stay in the boot-loader
    // so the device can be flashed again.
    Finish(false);
  } else if (step == SessionStep::Reboot) {
    // Nothing ever answered; one 'E' in case the boot-loader came up late.
    Send(config_.commandPort, {cmd::kRestart});
    Finish(false);
  } else {
    // Nothing was erased: send the device back to its application. Whether
    // the 'E' is answered does not change the outcome.
    Restart(nowMs);
  }
}

void DeviceSession::Finish(bool restartConfirmed) {
  timerKind_ = Timer::None;
  wakeMs_ = -1;
  phase_ = Phase::Done;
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
