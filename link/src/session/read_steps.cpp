#include "session/read_steps.h"

#include <algorithm>
#include <string>

#include "pelk/protocol.h"
#include "session/core.h"

namespace pelk::session {

namespace {

// Proofs taken back when an unexplained read reply turns up: the replies
// it may have been taken for.
constexpr std::size_t kRecentReplies = 4;
// A reply that does not fit at the same sure address in this many passes
// shows a difference, even in passes with a doubt.
constexpr int kMisfitsForADifference = 3;
// The smallest window ceiling under which reads past the bytes the
// read-back knows go several at a time.
constexpr unsigned kFrontierWindow = 4;
// Rewinds in a row that gained nothing before a pass reads one at a time.
constexpr int kStallsBeforeStopAndWait = 2;

std::vector<unsigned char> ReadFrame(unsigned length) {
  std::vector<unsigned char> frame(kBlockHeaderSize);
  PutBlockHeader(frame.data(), cmd::kReadBlock, length);
  return frame;
}

}  // namespace

void ReadSteps::StartReadBack(std::int64_t nowMs) {
  core_.EnterStep(SessionStep::ReadBack, nowMs);
  pass_ = std::make_unique<ReadPass>(core_.ledger, ReadPass::Target::Unknown, core_.blockSize, nullptr,
                                     core_.readBackLimit);
  NewWindow();
  pass_->SpareWholeBlocksOverKnown(window_->Ceiling() >= kFrontierWindow);
  best_ = 0;
  gained_ = true;
  stalls_ = 0;
  Rewind(nowMs);
}

void ReadSteps::StartWalk(std::int64_t /*nowMs*/) {
  pass_ = std::make_unique<ReadPass>(core_.ledger, ReadPass::Target::Image, core_.blockSize, &core_.config.image, 0);
  NewWindow();
  gained_ = true;
  stalls_ = 0;
}

void ReadSteps::StartVerify(std::int64_t nowMs) {
  core_.EnterStep(SessionStep::Verify, nowMs);
  best_ = 0;
  stalls_ = 0;
  if (core_.config.image.empty()) {
    pass_ = std::make_unique<ReadPass>(core_.ledger, ReadPass::Target::Image, core_.blockSize, &core_.config.image, 0);
    core_.Restart(nowMs);
    return;
  }
  BeginVerifyPass(nowMs);
}

void ReadSteps::BeginVerifyPass(std::int64_t nowMs) {
  pass_ = std::make_unique<ReadPass>(core_.ledger, ReadPass::Target::Image, core_.blockSize, &core_.config.image, 0);
  NewWindow();
  gained_ = true;
  core_.progress.done = 0;
  // Once the run showed a sign that a datagram came twice (not mere
  // lateness), a copy of the last 'e' or 'B' may still reach the device
  // after the pass's reads and change what they proved: the pass starts
  // only when none can come. A request's copy answers no later than a reply may;
  // the copies' delays seen say nothing of it, as a request's copy shows
  // only as a CR more than asked for, whenever the replies line up.
  const std::int64_t copiesUntilMs = ChangeCopiesUntilMs();
  verifyPassFromMs_ = std::max(nowMs, copiesUntilMs);
  if (copiesUntilMs > nowMs) {
    core_.exchanges.Clear();
    core_.timers.Arm(Timer::VerifyHold, copiesUntilMs, nowMs);
    return;
  }
  Rewind(nowMs);
}

std::int64_t ReadSteps::ChangeCopiesUntilMs() const {
  const RequestLedger &ledger = core_.ledger;
  const std::int64_t changedMs = ledger.LastChangeSentMs();
  if (changedMs < 0 || !(ledger.CopiesAbout() || ledger.TwiceSeen())) return -1;
  return changedMs + core_.waits.GiveUpAfterMs();
}

bool ReadSteps::VerifiedBeforeChangeCopies() const {
  // The sign may have come only after the pass began: its proofs may then
  // be older than a copy that changes the flash.
  return ChangeCopiesUntilMs() > verifyPassFromMs_;
}

void ReadSteps::NewWindow() {
  if (window_ == nullptr) {
    // Reads in flight, and those whose replies may still come, each need a
    // length of their own: at most a quarter of the lengths a read against
    // the image may ask (2 .. block size - 1) are in flight.
    ReadWindow::Settings settings;
    const unsigned lengths = core_.blockSize > 3 ? core_.blockSize - 2 : 1;
    settings.ceiling = std::max(std::min(core_.config.policy.readWindow, lengths / 4), 1u);
    // A window of fewer than kFrontierWindow grows back within a read or
    // two anyway.
    settings.chanceRecovery = settings.ceiling >= kFrontierWindow;
    window_ = std::make_unique<ReadWindow>(core_.blockSize, settings);
  } else {
    window_->Reset();
  }
  // In a walk a loss leaves two reads in flight, as QUIC's minimum window
  // (RFC 9002 §7.2): with one, every loss there is found by its wait, with
  // two most are found by order, and a receive queue of one holds the
  // second. The read-back keeps one: past the bytes known a loss rewinds
  // the pass, and the read behind it is thrown away. So does the verify:
  // the sooner it ends, the less time a late copy of a block's request has
  // to show itself before 'E' (the request-duplicate soak found a false
  // success so).
  window_->SetFloor(core_.step == SessionStep::Write ? 2 : 1);
}

void ReadSteps::SetAddress(std::size_t address, std::int64_t nowMs) {
  // Reads still in flight are given up: their replies, should they come,
  // are late ones, judged where the reads started.
  if (pass_ != nullptr && pass_->InFlight() > 0) {
    pass_->GiveUp(HoldUntil(false, nowMs));
    window_->Reset();
  }
  addressAsked_ = address;
  addressSentMs_ = nowMs;
  std::vector<unsigned char> frame(sizeof kSetAddressFrame);
  PutSetAddress(frame.data(), static_cast<unsigned>(address));
  core_.exchanges.Begin(Exchange::Rewind, std::move(frame), nowMs);
}

void ReadSteps::OnRewound(std::int64_t nowMs) {
  // The replies of the reads before the 'A' came before its CR, or never:
  // while no read's reply came after later ones' and none came twice, their
  // lengths are free again, and the walk asks the longest, not what loss
  // before it left over. (The replies of reads the 'A' gave up come late
  // by the timers, but in order.)
  const RequestLedger &ledger = core_.ledger;
  if (window_->Ceiling() >= kFrontierWindow && window_->Counts().lateAnswers == 0 && !ledger.DoublesHinted() &&
      !ledger.CopiesAbout() && !ledger.TwiceSeen()) {
    core_.ledger.UnansweredWereLost(nowMs);
  }
  pass_->Pointer().SetAddress(addressAsked_, core_.seek.Seeks());
  core_.write.Rewound();
  if (core_.seek.OnRewound(nowMs)) return;
  if (core_.step == SessionStep::Write && !core_.write.Resuming()) {
    core_.write.SendBlock(nowMs);
    return;
  }
  // A rewind that follows a pass which gained nothing is a stall: the device
  // reads back, but never the same twice, or never far enough. A late reply
  // may still bring the progress: the rule also waits twice the ceiling
  // since the last gain.
  if (gained_) lastGainMs_ = nowMs;
  if (!gained_ && ++stalls_ >= 2 * core_.config.policy.attempts &&
      nowMs - lastGainMs_ >= core_.waits.GiveUpAfterMs()) {
    core_.Fail(core_.step, "no progress after " + std::to_string(stalls_) + " rewinds", nowMs);
    return;
  }
  if (gained_) stalls_ = 0;
  // Passes after a rewind have as many requests each, so a device whose
  // k-th replies come late makes the same replies late pass after pass, and
  // a window that lost the pass to them loses the next the same way. Once
  // passes stall, the next reads one at a time, each waited for as long as
  // reads' replies have been seen to take: no reply is overtaken, none is
  // taken for another's. A pass that gains brings the window back. Only
  // where the window may pass the bytes known (kFrontierWindow): on smaller
  // blocks reads there go one at a time already, and the patient wait only
  // slows the passes that must gain.
  stopAndWait_ = stalls_ >= kStallsBeforeStopAndWait && window_->Ceiling() >= kFrontierWindow;
  lossAtOnce_ = gained_;
  gained_ = false;
  lastReadReplyMs_ = nowMs;
  pass_->Rewind();
  Next(nowMs);
}

bool ReadSteps::ReadBackEnded(std::size_t *readEnd) {
  // Full blocks up to the first all-0xFF one; that one is dropped unless it
  // is the very first block. At most the limit. The block that ends it must
  // itself be confirmed.
  const unsigned blockSize = core_.blockSize;
  const std::vector<unsigned char> &bytes = pass_->Collected();
  const std::size_t start = FirstErasedBlock();
  if (start != ReadPass::kNowhere) {
    if (!pass_->Confirmed(start, start + blockSize)) {
      *readEnd = start + blockSize;
      return false;
    }
    pass_->Truncate(start == 0 ? blockSize : start);
    return true;
  }
  if (bytes.size() >= core_.readBackLimit) {
    pass_->Truncate(core_.readBackLimit);
    return true;
  }
  *readEnd = core_.readBackLimit;
  return false;
}

std::size_t ReadSteps::FirstErasedBlock() const {
  const unsigned blockSize = core_.blockSize;
  const std::vector<unsigned char> &bytes = pass_->Collected();
  for (std::size_t start = 0; start + blockSize <= bytes.size(); start += blockSize) {
    if (std::all_of(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + blockSize),
                    [](unsigned char b) { return b == 0xFF; })) {
      return start;
    }
  }
  return ReadPass::kNowhere;
}

bool ReadSteps::MayFollow(unsigned length, std::size_t end, std::int64_t nowMs) const {
  // Behind others only where the pointer is sure, the pass has no doubt
  // but its own unanswered reads, no reply is held back and no copies are
  // about: a reply is then told by its length alone and placed by its
  // bytes. Only of a length no earlier read holds: where all are held, the
  // pass asks a timed-out read's again. Past the bytes the read-back knows
  // too: a reply there cannot show where its read started, but the device
  // answers in order, so only a loss before it leaves a doubt, and a reply
  // after a loss there is not collected (ReadPass::LossPastKnown). Not on a
  // block too small for a window of kFrontierWindow: its few lengths run
  // out, and a read there asks a timed-out read's length again, whose late
  // reply its bytes cannot tell from the new one's. Nor once a reply came
  // after others overtook it: there any bytes fit where the pointer stands,
  // so such a reply leaves the pass unsure where it is, and one read at a
  // time waits for it as the read's own. Nor once a read may have been
  // taken twice: its second reply moves the pointer unseen, and the
  // replies behind it would fit anywhere there too.
  RequestLedger &ledger = core_.ledger;
  if (stopAndWait_) return false;
  if (!pass_->Certain() || !pass_->Undoubted() || !ledger.Held().empty() || ledger.CopiesAbout()) return false;
  std::int64_t freeAtMs = nowMs;
  if (!ledger.LengthFree(length, nowMs, &freeAtMs)) return false;
  const std::size_t start = pass_->Highest() + pass_->AheadBytes();
  const bool known = pass_->TargetOf() == ReadPass::Target::Image || start + length <= pass_->Collected().size() ||
                     (window_->Ceiling() >= kFrontierWindow && window_->Counts().lateAnswers == 0 && !readTwice_);
  return known && window_->CanSend(start + length >= end);
}

void ReadSteps::AwaitReplies(std::int64_t nowMs) {
  if (!core_.timers.Running(Timer::Reply)) core_.timers.Arm(Timer::Reply, nowMs + WaitMs(), nowMs);
}

void ReadSteps::Next(std::int64_t nowMs) {
  core_.exchanges.AwaitRead();
  pass_->Forget(nowMs);
  // A reply that shows a read past the bytes known lost rewinds at once
  // only once a read was answered in time, while none was answered after
  // later ones and no copy of a reply was seen (a copy of a later read's
  // length shows nothing lost), and once per gain: a device whose late
  // replies come behind later ones would otherwise be rewound again and
  // again before they come. Else the lost read's wait runs, as for a read
  // there that stays unanswered.
  pass_->JudgeLossPastKnownAtOnce(lossAtOnce_ && core_.waits.Reads().HasSample() &&
                                  window_->Counts().lateAnswers == 0 && !core_.ledger.CopiesSeen());
  // With reads in flight, the next goes out only where it may follow them;
  // the step's end (and what follows it) waits for their replies.
  const bool inFlight = pass_->InFlight() > 0;
  if (inFlight && (!pass_->Certain() || !pass_->Undoubted())) {
    AwaitReplies(nowMs);
    return;
  }
  std::size_t end = 0;
  bool mayPassEnd = true;
  switch (core_.step) {
    case SessionStep::ReadBack: {
      std::size_t readEnd = core_.readBackLimit;
      if (inFlight) {
        // Where the reads in flight were planned to end, or the end of an
        // erased block they brought: the rest decides the read-back's end.
        end = passEnd_;
        const std::size_t erased = FirstErasedBlock();
        if (erased != ReadPass::kNowhere) end = std::min(end, erased + core_.blockSize);
        break;
      }
      if (ReadBackEnded(&readEnd)) {
        readBack_ = pass_->Collected();
        if (pass_->UnconfirmedEnd() == 0) {
          core_.EnterStep(SessionStep::Backup, nowMs);
          core_.progress.done = core_.progress.total = readBack_.size();
          core_.exchanges.Clear();
          wantsBackup_ = true;
          return;
        }
        readEnd = pass_->UnconfirmedEnd();
      }
      end = readEnd;
      break;
    }
    case SessionStep::Write:
      end = core_.write.BlockAddress();
      mayPassEnd = false;  // the next block is written where the reads stop
      break;
    case SessionStep::Verify:
      if (pass_->Unproved() == 0 && inFlight) {
        AwaitReplies(nowMs);
        return;
      }
      if (pass_->Unproved() == 0 && VerifiedBeforeChangeCopies()) {
        core_.Note("a datagram came twice during the verify: verifying again once no copy can come");
        BeginVerifyPass(nowMs);
        return;
      }
      if (pass_->Unproved() == 0) {
        core_.exchanges.Clear();
        core_.Restart(nowMs);
        return;
      }
      end = pass_->UnprovedEnd();
      break;
    default: return;
  }
  passEnd_ = end;
  const ReadPass::Plan plan = pass_->Next(end, mayPassEnd, nowMs);
  if (inFlight && (plan.kind != ReadPass::Plan::Kind::Read || !MayFollow(plan.length, end, nowMs))) {
    AwaitReplies(nowMs);
    return;
  }
  switch (plan.kind) {
    case ReadPass::Plan::Kind::Read: {
      const bool reachesEnd = pass_->Highest() + pass_->AheadBytes() + plan.length >= end;
      window_->Sent(pass_->Sent(plan.length, nowMs), plan.length, reachesEnd);
      core_.exchanges.Begin(Exchange::Read, ReadFrame(plan.length), nowMs);
      // More may follow it while the window has room.
      if (!reachesEnd && window_->CanSend(false)) Next(nowMs);
      return;
    }
    case ReadPass::Plan::Kind::Wait: core_.timers.Arm(Timer::LengthHeld, plan.untilMs, nowMs); return;
    case ReadPass::Plan::Kind::Rewind:
          core_.Note("read position unsure: rewinding");
      Rewind(nowMs);
      return;
    case ReadPass::Plan::Kind::End: break;
  }
  // The pointer stands at the pass's end.
  switch (core_.step) {
    case SessionStep::Write:
      core_.seek.Walked(end);
      core_.write.SendBlock(nowMs);
      return;
    case SessionStep::Verify: core_.Note("rereading what is not yet verified"); break;
    case SessionStep::ReadBack: core_.Note("a second look at what was read once"); break;
    default: break;
  }
  Rewind(nowMs);
}

void ReadSteps::Reached(std::size_t done) {
  // Progress is a new high: bytes proved or read that are later taken back
  // do not count twice, so a run that keeps losing them ends.
  core_.progress.done = done;
  if (done > best_) {
    best_ = done;
    gained_ = true;
  }
}

std::int64_t ReadSteps::SentMsOf(std::size_t length, std::int64_t otherwise) const {
  for (const ReadRequest &r : core_.ledger.Reads()) {
    if (r.state == ReadRequest::State::Outstanding && r.length == length) return r.sentMs;
  }
  return otherwise;
}

int ReadSteps::WaitMs() const {
  if (pass_ == nullptr) return core_.waits.ReadMs(false, 0, core_.blockSize);
  // A stop-and-wait pass waits out the slowest read reply seen, so that
  // none is overtaken. In the read-back its timeout costs what a frontier
  // read's does; against the image (a verify, a walk) the next reply places
  // the pointer, so a lost reply costs a read more, not a rewind: waiting
  // out a walk's length of round trips for each cost a walk at 10 % loss
  // 3 s.
  if (stopAndWait_ && pass_->TargetOf() == ReadPass::Target::Image && !pass_->AtFrontier()) {
    return core_.waits.UnovertakenReadMs();
  }
  return core_.waits.ReadMs(stopAndWait_ || pass_->AtFrontier(), pass_->Highest(), core_.blockSize);
}

std::int64_t ReadSteps::HoldUntil(bool answered, std::int64_t nowMs) const {
  const RequestLedger &ledger = core_.ledger;
  // A read-back's lost reads hold their lengths to the ceiling: any bytes
  // fit at its frontier. Elsewhere only once a read's reply came after its
  // wait (or a copy came): a late 'Q', 'b' or block reply says nothing of
  // how late the reads' replies come.
  const bool lateSeen = ledger.ReadsAnsweredLate() || core_.step == SessionStep::ReadBack;
  return nowMs + core_.waits.ReadHoldMs(answered, ExchangeWaits::CopyHoldMs(ledger.CopiesSeen(), ledger.CopyDelayMs()),
                                        lateSeen);
}

// ---------------------------------------------------------------- replies

void ReadSteps::OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  std::vector<unsigned char> &held = core_.ledger.Held();
  if (!held.empty() && pass_->Clean() && held.size() == pass_->OutstandingLength() && length != held.size()) {
    // The reply held back was the outstanding read's after all: a later
    // read's came behind it, and the device answers in order. Then the
    // later one, as if it came now.
    const std::vector<unsigned char> first = held;
    held.clear();
    OnReply(first.data(), first.size(), nowMs);
    if (core_.Running()) core_.exchanges.OnDatagram(data, length, nowMs);
    return;
  }
  silentReads_ = 0;
  lastReadReplyMs_ = nowMs;
  core_.ledger.Held().clear();
  core_.exchanges.Clear();
  const unsigned count = static_cast<unsigned>(length);
  // The reply to a read behind the outstanding one: the device answers in
  // order, so the reads before it went unanswered, at once.
  const std::size_t at = pass_->Lowest();
  const bool lostPastKnown = pass_->LossPastKnown(count);
  const std::vector<std::uint64_t> overtaken = pass_->Overtaken(count, HoldUntil(false, nowMs));
  const std::vector<std::uint64_t> lost = window_->Answered(pass_->OutstandingId());
  for (const std::uint64_t id : overtaken) {
    if (std::find(lost.begin(), lost.end(), id) == lost.end()) window_->TimedOut(id);
  }
  if (!overtaken.empty()) {
    // Their waits ended without a reply, at once.
    core_.progress.timeouts += static_cast<unsigned>(overtaken.size());
    core_.progress.lostByOrder += static_cast<unsigned>(overtaken.size());
    core_.Note("no answer to 'g' at " + Hex4(at) + ": a later read was answered");
  }
  if (lostPastKnown) {
    // The reply may have been read where its request was planned or one
    // lost length earlier, and any bytes fit there: it is not collected,
    // and the pass rewinds as after a read there that timed out.
    core_.Note("a read past the bytes known was lost: rewinding");
    Rewind(nowMs);
    return;
  }
  // Where only bytes collected with a doubt differ, the new reply replaces
  // them; they get their second look in a later pass.
  if (core_.step == SessionStep::ReadBack && pass_->Preview(data, count) == ReadPass::Verdict::Mismatch &&
      pass_->Overwrite(data, count, nowMs, HoldUntil(true, nowMs))) {
    core_.Note("bytes read with a doubt read otherwise: replaced");
    Reached(pass_->Collected().size() + pass_->ConfirmedCount());
    Next(nowMs);
    return;
  }
  OnRead(pass_->TakeCurrent(data, count, nowMs, HoldUntil(true, nowMs)), true, nowMs);
}

void ReadSteps::OnLate(const ReadRequest &read, const unsigned char *data, std::int64_t nowMs) {
  // A read whose wait ended did reach the device. Its reply is still used
  // where it read, so the timeout cost little: the cheap wait stays close
  // to the round trip, the patient one learns the delay.
  const ReadRequest late = read;
  if (pass_->GivenUp(late.id)) return;  // cut off by an 'A', not late
  core_.waits.Reads().Late(static_cast<double>(nowMs - late.sentMs));
  if (window_ != nullptr) window_->Answered(late.id);
  silentReads_ = 0;
  lastReadReplyMs_ = nowMs;
  // Its bytes may also be those where the pointer stands now: then they
  // may be the reply to the request's copy, which read there.
  const bool readHere = pass_->Fits(data, late.length);
  OnRead(pass_->TakeLate(late, data, nowMs, HoldUntil(true, nowMs)), false, nowMs);
  if (readHere && core_.Running()) MayHaveRead(late.length);
}

void ReadSteps::OnFirstCopy() {
  // Copies are about: a copy that came after its length was free again may
  // have been taken for a reply, so this pass's bytes need a second look.
  if (pass_) pass_->Doubt();
}

void ReadSteps::Withdraw(const Attributed &attributed) {
  // A read-sized datagram nobody asked for: a reply taken lately may have
  // been its look-alike, and its proof is taken back.
  switch (attributed.withdraw) {
    case Attributed::Withdraw::None: return;
    case Attributed::Withdraw::Read:
      if (!core_.seek.IsProbeRead(*attributed.read)) pass_->Conflict(*attributed.read);
      break;
    case Attributed::Withdraw::Recent: pass_->TakeBackRecent(kRecentReplies); break;
  }
  if (core_.step == SessionStep::Verify) core_.progress.done = core_.config.image.size() - pass_->Unproved();
}

void ReadSteps::MayHaveRead(unsigned length) {
  if (pass_ == nullptr || length == 0) return;
  readTwice_ = true;
  pass_->MayHaveRead(length);
  // With a block sent since the last 'A', the device read before that
  // block's reply: the block went out with the pointer elsewhere.
  if (core_.step == SessionStep::Write && pass_->Pointer().Written()) core_.write.BlockUnplaced();
}

void ReadSteps::MayHaveRewound() {
  if (pass_ == nullptr) return;
  pass_->MayHaveRewound(core_.seek.Seeks() ? addressAsked_ : 0);
  // With a block sent since the last 'A', that block may have gone out there.
  if (core_.step == SessionStep::Write && pass_->Pointer().Written()) core_.write.BlockUnplaced();
}

void ReadSteps::CopyOf(const Attributed &attributed, const unsigned char *data) {
  // A copy of a reply leaves the pointer where it was; a request taken
  // twice reads again where the pointer stood then. Where it can only
  // have stood on bytes read twice alike that differ from the copy's, the
  // copy is a copy.
  const ReadRequest *read = attributed.read;
  if (pass_ != nullptr && read != nullptr && attributed.mayHaveRead == read->length &&
      read->sentMs > addressSentMs_ && pass_->RereadRuledOut(*read, data)) {
    return;
  }
  MayHaveRead(attributed.mayHaveRead);
}

void ReadSteps::MayHaveWritten(std::int64_t nowMs) {
  if (pass_ == nullptr) return;
  // After the verify's last read, until 'E' goes out, the proofs are
  // taken back too.
  const bool beforeRestart = core_.step == SessionStep::Restart && core_.config.job == SessionJob::Flash &&
                             !core_.failed && !core_.timers.Running(Timer::Reply);
  if (core_.step != SessionStep::Verify && !beforeRestart) return;
  if (beforeRestart) core_.EnterStep(SessionStep::Verify, nowMs);
  core_.Note("a block may have been written again: verifying from the start");
  BeginVerifyPass(nowMs);
}

void ReadSteps::OnRead(const ReadPass::Result &result, bool current, std::int64_t nowMs) {
  const SessionStep step = core_.step;
  const bool readBack = step == SessionStep::ReadBack;
  switch (result.verdict) {
    case ReadPass::Verdict::Proved:
    case ReadPass::Verdict::Extended:
      if (readBack) {
        // Bytes read, and bytes read twice alike: both are progress.
        Reached(pass_->Collected().size() + pass_->ConfirmedCount());
        core_.progress.done = std::min(pass_->Collected().size(), core_.readBackLimit);
      } else if (step == SessionStep::Verify) {
        Reached(pass_->ProvedOrPending());
      } else if (step == SessionStep::Write) {
        // A read forward that gets further than before toward the block.
        const std::size_t done = core_.progress.done;
        Reached(core_.write.BlockAddress() + pass_->Lowest());
        core_.progress.done = done;
      }
      break;
    case ReadPass::Verdict::Unresolved: break;
    case ReadPass::Verdict::Mismatch:
      if (!current || !pass_->Clean()) {
        // Not the device's bytes: a stale reply, or the pointer was elsewhere.
        pass_->TakeBackRecent(kRecentReplies);
        if (!current) return;
        core_.Note("a reply that differs after a doubt: reading again from 0");
        Rewind(nowMs);
        return;
      }
      if (readBack) {
        // Bytes read twice alike now read otherwise: more likely a stale
        // reply than a changed flash. Read again; a flash that never reads
        // the same twice ends by the stall rule.
        pass_->TakeBackRecent(kRecentReplies);
        core_.Note(Hex4(result.difference) + " read differently than before: reading again");
        Rewind(nowMs);
        return;
      }
      // A stale reply can look like a difference too: only one seen at the
      // same address in two clean passes is the device's.
      if (suspectedDifference_ != static_cast<long>(result.difference)) {
        suspectedDifference_ = static_cast<long>(result.difference);
        pass_->TakeBackRecent(kRecentReplies);
        core_.Note(Hex4(result.difference) + " differs: reading again to be sure");
        Rewind(nowMs);
        return;
      }
      core_.OnDifference(result.difference, nowMs);
      return;
    case ReadPass::Verdict::Unplaced:
      pass_->Doubt();
      if (!current) return;
      core_.Note("a reply that fits no place: reading again from 0");
      Rewind(nowMs);
      return;
  }
  if (current) {
    Next(nowMs);
    return;
  }
  // A late reply in the quiet before a rewind placed the pointer after all:
  // go on reading instead. Not once a block went out since the pass's
  // rewind: the pass knows where its reads left the pointer, not where the
  // block did.
  if (core_.timers.InGap() && core_.exchanges.Current() == Exchange::Rewind && pass_->Certain() &&
      !pass_->Pointer().Written() && !(step == SessionStep::Write && !core_.write.Resuming())) {
    core_.timers.StopExchange();
    Next(nowMs);
  }
}

// ---------------------------------------------------------------- timeouts

void ReadSteps::OnTimeout(std::int64_t nowMs) {
  std::vector<unsigned char> &held = core_.ledger.Held();
  if (!held.empty()) {
    // A reply that differs from the image at the same address where the
    // pointer surely stands, pass after pass: the flash differs there,
    // whatever doubts each pass had.
    const std::size_t at = pass_->FirstDifference(held.data(), static_cast<unsigned>(held.size()));
    if (at != ReadPass::kNowhere) {
      heldMisfits_ = at == heldMisfitAt_ ? heldMisfits_ + 1 : 1;
      heldMisfitAt_ = at;
      if (heldMisfits_ >= kMisfitsForADifference) {
        held.clear();
        core_.exchanges.Clear();
        core_.OnDifference(at, nowMs);
        return;
      }
    }
  }
  if (!held.empty() && core_.step == SessionStep::Verify) {
    // Still the device's answer, so no silent read: counted as one, a
    // blank unit's check (its replies all differ) would end "no answer"
    // after a single loss. Read again from 0, in a pass without a doubt,
    // where a difference is told from a stale reply.
    --core_.progress.timeouts;
    held.clear();
    core_.exchanges.Clear();
    silentReads_ = 0;
    lastReadReplyMs_ = nowMs;
    pass_->TakeBackRecent(kRecentReplies);
    core_.Note("a reply that differs after a doubt: reading again from 0");
    Rewind(nowMs);
    return;
  }
  held.clear();
  core_.waits.Reads().Timeout();
  // Against an image only a 1-byte read's late reply could be taken for
  // the CR of the request that follows: a longer one's is told by its
  // length. In the read-back the quiet before its rewind is also the late
  // reply's chance to place the pointer after all.
  if (pass_->TargetOf() != ReadPass::Target::Image || pass_->OutstandingLength() == 1) {
    core_.exchanges.SetDirty(true);
  }
  const std::size_t at = pass_->Lowest();
  const bool frontier = pass_->AtFrontier();
  window_->TimedOut(pass_->OutstandingId());
  pass_->TimedOut(HoldUntil(false, nowMs));
  core_.exchanges.Clear();
  // A device that answers, however slowly, is never given up on: reads
  // fail only after their attempts and twice the ceiling without a reply.
  const bool silentLongEnough = nowMs - lastReadReplyMs_ >= core_.waits.GiveUpAfterMs();
  if (++silentReads_ >= core_.config.policy.attempts && silentLongEnough) {
    core_.Fail(core_.step, "no answer to 'g' at " + Hex4(at), nowMs);
    return;
  }
  // Past the bytes known the next reply cannot show where the pointer
  // stands: the read-back rewinds, and a late reply in the quiet before
  // the rewind still saves it.
  if (frontier) {
      core_.Note("no answer to 'g' at " + Hex4(at) + ": rewinding");
    Rewind(nowMs);
    return;
  }
  core_.Note("no answer to 'g' at " + Hex4(at));
  Next(nowMs);
}

}  // namespace pelk::session
