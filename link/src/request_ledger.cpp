#include "pelk/request_ledger.h"

#include <algorithm>
#include <utility>

#include "pelk/exchange_waits.h"
#include "pelk/protocol.h"
#include "pelk/session_timers.h"

namespace pelk {

namespace {

// What the reply to a request of `kind` must look like.
bool FitsShape(RequestKind kind, const unsigned char *data, std::size_t length, unsigned readLength) {
  switch (kind) {
    case RequestKind::Find: return data[0] == cmd::kYes;
    case RequestKind::BlockSize: return length == 3 && data[0] == cmd::kYes;
    case RequestKind::Write: return length == 1;  // its byte is not examined
    case RequestKind::Read: return length == readLength;
    case RequestKind::Programming:
    case RequestKind::Erase:
    case RequestKind::Rewind:
    case RequestKind::Restart: return length == 1 && data[0] == cmd::kCR;
    case RequestKind::Reboot: break;  // the application answers nothing
  }
  return false;
}

constexpr unsigned char kCommands[kRequestKindCount] = {
    cmd::kReboot, cmd::kFind, cmd::kProgramming, cmd::kBlockSize, cmd::kErase,
    cmd::kSetAddress, cmd::kWriteBlock, cmd::kReadBlock, cmd::kRestart};

}  // namespace

std::uint64_t RequestLedger::Digest(const unsigned char *data, std::size_t length) {
  // FNV-1a over the bytes and the length: enough to tell a copy from a
  // different reply of the same length.
  std::uint64_t hash = 1469598103934665603ull ^ length;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

char CommandOf(RequestKind kind) { return static_cast<char>(kCommands[static_cast<std::size_t>(kind)]); }

bool KindOfCommand(unsigned char command, RequestKind *kind) {
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    if (kCommands[i] != command) continue;
    *kind = static_cast<RequestKind>(i);
    return true;
  }
  return false;
}

bool OneByteReply(RequestKind kind) {
  return kind == RequestKind::Programming || kind == RequestKind::Erase || kind == RequestKind::Rewind ||
         kind == RequestKind::Write || kind == RequestKind::Restart;
}

RequestLedger::RequestLedger(const ExchangeWaits *waits, const SessionTimers *timers)
    : waits_(waits), timers_(timers) {}

bool RequestLedger::Awaiting() const { return timers_ != nullptr && timers_->Running(Timer::Reply); }
bool RequestLedger::InGap() const { return timers_ != nullptr && timers_->InGap(); }

void RequestLedger::Left() {
  onWire_ = true;
  for (ReadRequest &r : reads_) r.left = true;
}

void RequestLedger::Sent(RequestKind kind, std::size_t position, int sends, std::int64_t nowMs) {
  kind_ = kind;
  position_ = position;
  sentMs_ = nowMs;
  sends_ = sends;
  held_.clear();
  if (sends <= 1) ++exchange_;
  if (OneByteReply(kind)) {
    owed_.push_back({nowMs, kind == RequestKind::Write, position, exchange_,
                     kind == RequestKind::Write || kind == RequestKind::Erase, false});
  }
  if (kind == RequestKind::Write) blockSentMs_ = nowMs;
  if (kind == RequestKind::Rewind) rewindSentMs_ = nowMs;
  if (kind == RequestKind::Write || kind == RequestKind::Erase) changeSentMs_ = nowMs;
}

void RequestLedger::Answered(RequestKind kind, std::int64_t nowMs) {
  // The device answers in order: a read given up before this request
  // whose reply comes only now came after a later one.
  for (ReadRequest &r : reads_) r.givenUp = false;
  if (!OneByteReply(kind)) return;
  // The device answers in order: the current reply is the last send's.
  if (!owed_.empty()) owed_.pop_back();
  for (OwedSend &s : owed_) {
    if (s.exchange == exchange_) s.resentAndAnswered = true;
  }
  lastOneByteReplyMs_ = nowMs;
}

void RequestLedger::WaitEnded() { timedOut_ = {true, kind_, sentMs_, sends_}; }

RequestLedger::TimedOut RequestLedger::TakeTimedOut() {
  const TimedOut taken = timedOut_;
  timedOut_ = {};
  return taken;
}

std::int64_t RequestLedger::GuardMs() const {
  return guarded_ && waits_ != nullptr ? waits_->DifferenceGuardMs() : 0;
}

void RequestLedger::NewPass(const ReadFit *fit) {
  for (const ReadRequest &r : reads_) NoteForgotten(r);
  reads_.clear();
  fit_ = fit;
  held_.clear();
}

void RequestLedger::UnansweredWereLost(std::int64_t nowMs) {
  for (ReadRequest &r : reads_) {
    if (r.state == ReadRequest::State::TimedOut) r.heldUntilMs = std::min(r.heldUntilMs, nowMs);
  }
  for (LateSource &l : lateSources_) {
    if (!l.shadow.answered) l.untilMs = std::min(l.untilMs, nowMs);
  }
}

void RequestLedger::EndPass(const ReadFit *fit) {
  if (fit_ == fit) NewPass(nullptr);
}

std::uint64_t RequestLedger::SentRead(unsigned length, const std::vector<std::size_t> &places,
                                      std::int64_t nowMs) {
  // A length asked again: the earlier request of that length is forgotten,
  // but not that its reply may still come, late or copied.
  for (const ReadRequest &r : reads_) {
    if (r.length == length) NoteForgotten(r);
  }
  reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                              [&](const ReadRequest &r) {
                                return r.length == length && r.state != ReadRequest::State::Outstanding;
                              }),
               reads_.end());
  askedMs_[length] = nowMs;
  ReadRequest read;
  lateSources_.erase(std::remove_if(lateSources_.begin(), lateSources_.end(),
                                    [&](const LateSource &l) { return l.untilMs <= nowMs; }),
                     lateSources_.end());
  for (const LateSource &l : lateSources_) {
    if (l.length == length) read.shadows.push_back(l.shadow);
  }
  read.id = nextReadId_++;
  read.length = length;
  read.places = places;
  read.sentMs = nowMs;
  reads_.push_back(std::move(read));
  return reads_.back().id;
}

// reads_ stays in the order of its ids (each new one is the highest; only
// erasures take any out), so a binary search finds one: a read pass asks for
// its reads by id many times per reply.
ReadRequest *RequestLedger::FindRead(std::uint64_t id) {
  return const_cast<ReadRequest *>(static_cast<const RequestLedger *>(this)->FindRead(id));
}

const ReadRequest *RequestLedger::FindRead(std::uint64_t id) const {
  const auto at = std::lower_bound(reads_.begin(), reads_.end(), id,
                                   [](const ReadRequest &r, std::uint64_t wanted) { return r.id < wanted; });
  return at != reads_.end() && at->id == id ? &*at : nullptr;
}

bool RequestLedger::LengthFree(unsigned length, std::int64_t nowMs, std::int64_t *freeAtMs) const {
  for (const ReadRequest &r : reads_) {
    if (r.length != length) continue;
    if (r.state == ReadRequest::State::Outstanding) return false;
    if (r.heldUntilMs > nowMs) {
      *freeAtMs = std::min(*freeAtMs, r.heldUntilMs);
      return false;
    }
  }
  return true;
}

RequestLedger::LengthUse RequestLedger::LengthsInUse(std::int64_t nowMs) const {
  LengthUse lengths;
  for (const ReadRequest &r : reads_) {
    if (r.length >= lengths.use_.size()) lengths.use_.resize(r.length + 1, 0);
    std::int64_t &use = lengths.use_[r.length];
    if (use != 0) continue;  // LengthFree stops at the first such read
    if (r.state == ReadRequest::State::Outstanding) use = -1;
    else if (r.heldUntilMs > nowMs) use = r.heldUntilMs;
  }
  return lengths;
}

bool RequestLedger::LengthUse::Free(unsigned length, std::int64_t *freeAtMs) const {
  const std::int64_t use = length < use_.size() ? use_[length] : 0;
  if (use > 0) *freeAtMs = std::min(*freeAtMs, use);
  return use == 0;
}

void RequestLedger::NoteForgotten(const ReadRequest &read) {
  if (read.state == ReadRequest::State::Outstanding) return;
  // An unanswered read's late reply may come while it would have been held,
  // an answered one's copy as late as copies have come.
  ReadRequest::Shadow shadow;
  shadow.answered = read.state == ReadRequest::State::Answered;
  shadow.digest = read.digest;
  if (!shadow.answered) shadow.places = read.places;
  const std::int64_t untilMs =
      shadow.answered ? std::max(read.heldUntilMs, read.answeredMs + ExchangeWaits::CopyHoldMs(copiesSeen_, copyDelayMs_))
                      : read.heldUntilMs;
  lateSources_.push_back({read.length, std::move(shadow), untilMs});
}

void RequestLedger::ForgetReads(std::int64_t nowMs, std::uint64_t keep) {
  reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                              [&](const ReadRequest &r) {
                                return r.state != ReadRequest::State::Outstanding && r.heldUntilMs <= nowMs &&
                                       r.id != keep;
                              }),
               reads_.end());
}

bool RequestLedger::EarlierBlockOwed(std::int64_t nowMs) const {
  // A block's reply that others overtook may still come while the next
  // block waits: a 1-byte reply then is the earlier send's. The delay is
  // forgotten as the writes' slowest reply is. (An earlier send of the same
  // block wrote the same bytes at the same place: either reply says the
  // block is written.)
  if (!Awaiting() || kind_ != RequestKind::Write || waits_ == nullptr) return false;
  const std::int64_t overtakenMs =
      std::min(overtakenBlockMs_, static_cast<std::int64_t>(waits_->Writes().SlowestMs()));
  if (overtakenMs <= 0) return false;
  const std::int64_t windowMs = ExchangeWaits::WithMargin(overtakenMs);
  return std::any_of(owed_.begin(), owed_.end(), [&](const OwedSend &s) {
    return s.block && s.blockAt != position_ && s.sentMs < sentMs_ && s.sentMs + windowMs > nowMs;
  });
}

bool RequestLedger::CopyOfShadow(const ReadRequest &read, const std::vector<unsigned char> &reply) {
  const std::uint64_t digest = Digest(reply.data(), reply.size());
  return std::any_of(read.shadows.begin(), read.shadows.end(),
                     [&](const ReadRequest::Shadow &shadow) { return shadow.answered && shadow.digest == digest; });
}

bool RequestLedger::AskedLately(std::size_t length, std::int64_t nowMs) const {
  // A request's copy answers no later than a reply may (twice the ceiling).
  const auto asked = askedMs_.find(static_cast<unsigned>(length));
  if (asked == askedMs_.end()) return false;
  return waits_ == nullptr || nowMs - asked->second <= waits_->GiveUpAfterMs();
}

Attributed RequestLedger::Attribute(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  const Attributed result = Decide(data, length, nowMs);
  // Signs that a reply or a request may have come twice, or a reply
  // after later ones: a difference may then have come of one.
  const bool extraCR = length == 1 && data[0] == cmd::kCR && !result.ofTimedOut &&
                       (result.attribution == Attribution::Late || result.attribution == Attribution::Copy);
  const bool hinted = extraCR || result.attribution == Attribution::Copy || result.mayHaveRead > 0 || result.mayHaveWritten;
  // A datagram seen twice; not the late CR of a send that queued replies
  // explain.
  const bool twice = result.attribution == Attribution::Copy || result.mayHaveRead > 0 ||
                     ((extraCR || result.mayHaveWritten) && !result.lateOfQueue);
  if (hinted || result.lateBlockMs >= 0) doublesHinted_ = true;
  if (twice) twiceSeen_ = true;
  return result;
}

Attributed RequestLedger::Decide(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  Attributed result;
  // A send whose reply has not come within twice the ceiling owes none.
  if (waits_ != nullptr) {
    const std::int64_t before = nowMs - waits_->GiveUpAfterMs();
    while (!owed_.empty() && owed_.front().sentMs < before) owed_.pop_front();
  }
  // An empty datagram can never be a reply, nor be mistaken for one later.
  if (length == 0) return result;

  // A read reply is known by its length: no two reads that may still be
  // answered ask the same length. Several reads may be in flight: a reply
  // of any one's length is that read's. Where a timed-out read's length
  // was asked again (every length was held), the read in flight has it:
  // the old one's late reply is then judged by its bytes alone.
  const ReadRequest *read = nullptr;
  for (const ReadRequest &r : reads_) {
    if (r.length != length) continue;
    if (r.state == ReadRequest::State::Outstanding) {
      read = &r;
      break;
    }
    if (read == nullptr && r.heldUntilMs > nowMs) read = &r;
  }
  const bool readInFlight = read != nullptr && read->state == ReadRequest::State::Outstanding;

  // A reply cannot come before its request has left (a read's: its own,
  // others may go out behind it).
  const bool left = kind_ == RequestKind::Read ? readInFlight && read->left : onWire_;
  const bool earlier = length == 1 && kind_ != RequestKind::Read && EarlierBlockOwed(nowMs);
  if (Awaiting() && left && !earlier &&
      FitsShape(kind_, data, length, readInFlight ? read->length : 0)) {
    if (kind_ != RequestKind::Read) {
      result.attribution = Attribution::Current;
      result.kind = kind_;
      return result;
    }
    if (readInFlight) {
      result.kind = RequestKind::Read;
      result.read = read;
      // A reply whose bytes do not fit may be a stale one whose length was
      // free again: held back while the wait lasts, in case the true reply
      // follows. The first one is kept; a second misfit is no better.
      if (fit_ != nullptr && !fit_->Fits(data, static_cast<unsigned>(length))) {
        if (held_.empty()) held_.assign(data, data + length);
        result.attribution = Attribution::Held;
        return result;
      }
      // One that fits after a misfit of its length may be the reply to the
      // request's copy, which read behind the true reply: the misfit may
      // have been the device's answer, and the device read this length
      // unseen. Unless the misfit cannot be the device's bytes there, or
      // was a copy of an older reply of that length.
      if (held_.size() == length && fit_ != nullptr && fit_->MisfitMayBeTrue() && !CopyOfShadow(*read, held_)) {
        result = {};
        result.mayHaveRead = static_cast<unsigned>(length);
        return result;
      }
      result.attribution = Attribution::Current;
      return result;
    }
  }
  const bool readSized = length >= 2 && length <= blockSize_ && fit_ != nullptr;
  if (read != nullptr) {
    result.read = read;
    switch (read->state) {
      case ReadRequest::State::TimedOut:
        result.attribution = Attribution::Late;
        result.kind = RequestKind::Read;
        lateReadsSeen_ = true;
        if (!read->givenUp) doublesHinted_ = readsAnsweredLate_ = true;
        return result;
      case ReadRequest::State::Answered:
        if (readSized) result.mayHaveRead = static_cast<unsigned>(length);
        if (Digest(data, length) == read->digest) {
          result.attribution = Attribution::Copy;
          result.copyDelayMs = nowMs - read->answeredMs;
          break;
        }
        // An answered read's length with other bytes: one of the two was
        // not what it seemed.
        if (readSized) result.withdraw = Attributed::Withdraw::Read;
        return result;
      case ReadRequest::State::Outstanding:  // not yet on the wire
        if (readSized) {
          result.withdraw = Attributed::Withdraw::Recent;
          if (AskedLately(length, nowMs)) result.mayHaveRead = static_cast<unsigned>(length);
        }
        return result;
    }
  } else if (InGap() && timedOut_.set && FitsShape(timedOut_.kind, data, length, 0) &&
             timedOut_.kind != RequestKind::Read &&
             // Once copies are about, a lone late 1-byte reply may be one of
             // them: a copy taken for a lost block's would write the next
             // block in its place. An erase is never taken on a late reply:
             // a copy would let blocks be written over the old flash.
             timedOut_.kind != RequestKind::Erase && !(CopiesAbout() && OneByteReply(timedOut_.kind))) {
    result.attribution = Attribution::Late;
    result.kind = timedOut_.kind;
    result.ofTimedOut = true;
    return result;
  } else if (data[0] == cmd::kYes && (length == 1 || length == 3)) {
    // 'Q' is polled while the boot-loader starts, and 'b' may be sent
    // again: their extra replies are late ones.
    result.attribution = Attribution::Late;
    result.kind = length == 1 ? RequestKind::Find : RequestKind::BlockSize;
  } else if (length == 1 && data[0] == cmd::kCR) {
    // Five commands answer one byte: an extra one is late while some send
    // is still owed its reply, and otherwise a copy of one taken before.
    result.attribution = owed_.empty() ? Attribution::Copy : Attribution::Late;
    if (result.attribution == Attribution::Copy && lastOneByteReplyMs_ >= 0) {
      result.copyDelayMs = nowMs - lastOneByteReplyMs_;
    }
  } else {
    // A read-sized datagram nobody asked for: a reply taken lately may
    // have been its look-alike.
    if (readSized) {
      result.withdraw = Attributed::Withdraw::Recent;
      if (AskedLately(length, nowMs)) result.mayHaveRead = static_cast<unsigned>(length);
    }
    return result;
  }

  if (result.attribution == Attribution::Late && length == 1) {
    // The oldest owed send's, as the device answers in order. Not taken
    // (it might be a copy), but a block's teaches how late its replies come.
    if (!owed_.empty()) {
      const OwedSend owed = owed_.front();
      owed_.pop_front();
      if (owed.block && !copiesSeen_) {
        overtakenBlockMs_ = std::max(overtakenBlockMs_, nowMs - owed.sentMs);
        result.lateBlockMs = nowMs - owed.sentMs;
      }
      result.lateOfQueue = owed.resentAndAnswered || !owed.change;
    }
    lastOneByteReplyMs_ = nowMs;
  }
  if (length == 1 && !result.ofTimedOut &&
      (result.attribution == Attribution::Late || result.attribution == Attribution::Copy)) {
    // A request's copy answers no later than a reply may (twice the ceiling).
    const auto lately = [&](std::int64_t sentMs) {
      return sentMs >= 0 && (waits_ == nullptr || nowMs - sentMs <= waits_->GiveUpAfterMs());
    };
    result.mayHaveWritten = lately(blockSentMs_);
    result.mayHaveRewound = lately(rewindSentMs_);
  }
  if (result.attribution == Attribution::Copy && result.copyDelayMs >= 0) {
    result.firstCopy = !copiesSeen_;
    copiesSeen_ = true;
    // A read reply of bytes all alike (erased flash) may as well be a later
    // read's of that length, come within the first one's hold: its delay
    // says nothing of copies. Learnt, it lengthened every read's hold,
    // within which the next such reply came later still, until reads went
    // a few per 4 s and a run did not end within ten minutes.
    const bool alike = length > 1 && std::all_of(data + 1, data + length, [&](unsigned char b) { return b == data[0]; });
    if (!alike) copyDelayMs_ = std::max(copyDelayMs_, result.copyDelayMs);
  }
  return result;
}

}  // namespace pelk
