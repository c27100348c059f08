#include "pelk/read_pass.h"

#include <algorithm>
#include <deque>

namespace pelk {

namespace {

// Below this share of the block size a read waits for a held length to be
// free rather than ask ever shorter reads.
constexpr unsigned kShortestShare = 2;

enum class Fit { Equal, Differs, Beyond };

// Compares a reply read at `at` with the known bytes. Image: bytes past the
// image are not compared (a read may reach one byte past it). Unknown:
// bytes past the known ones are new.
Fit Compare(const unsigned char *data, unsigned length, std::size_t at,
            const std::vector<unsigned char> &known, bool newPastEnd, std::size_t *difference) {
  for (unsigned i = 0; i < length; ++i) {
    if (at + i >= known.size()) return newPastEnd ? Fit::Beyond : Fit::Equal;
    if (data[i] != known[at + i]) {
      *difference = at + i;
      return Fit::Differs;
    }
  }
  return Fit::Equal;
}

// Bytes that are not all alike: a match of them is no coincidence of
// erased or filled flash.
bool Distinctive(const unsigned char *data, unsigned length) {
  return length >= 2 && std::any_of(data + 1, data + length, [&](unsigned char b) { return b != data[0]; });
}

}  // namespace

ReadPass::ReadPass(RequestLedger &ledger, Target target, unsigned blockSize,
                   const std::vector<unsigned char> *reference, std::size_t limit)
    : ledger_(ledger), target_(target), blockSize_(blockSize < 1 ? 1 : blockSize), reference_(reference),
      limit_(limit) {
  if (target_ == Target::Image) {
    proved_.assign(reference_->size(), 0);
    unproved_ = reference_->size();
  }
  ledger_.NewPass(this);
  Rewind();
}

ReadPass::~ReadPass() { ledger_.EndPass(this); }

const std::vector<unsigned char> &ReadPass::Known() const {
  return target_ == Target::Image ? *reference_ : collected_;
}

unsigned ReadPass::OutstandingLength() const {
  const ReadRequest *r = ledger_.FindRead(outstandingId_);
  return r ? r->length : 0;
}

std::size_t ReadPass::AheadBytes() const {
  std::size_t bytes = OutstandingLength();
  for (const Ahead &a : ahead_) bytes += a.length;
  return bytes;
}

void ReadPass::Promote() {
  if (outstandingId_ != 0 || ahead_.empty()) return;
  outstandingId_ = ahead_.front().id;
  ahead_.pop_front();
  if (ReadRequest *r = ledger_.FindRead(outstandingId_)) r->places = pointer_.Places();
}

void ReadPass::Rewind() {
  pointer_.SetAddress(0, false);
  clean_ = true;
  doubted_ = false;
  readTwice_ = false;
  sweepOpen_.clear();
  if (ReadRequest *r = ledger_.FindRead(outstandingId_)) r->state = ReadRequest::State::TimedOut;
  for (const Ahead &a : ahead_) {
    if (ReadRequest *r = ledger_.FindRead(a.id)) r->state = ReadRequest::State::TimedOut;
  }
  ahead_.clear();
  outstandingId_ = 0;
  timedOutBefore_ = 0;
}

void ReadPass::GiveUp(std::int64_t holdUntilMs) {
  if (outstandingId_ == 0) return;
  ahead_.push_front({outstandingId_, OutstandingLength()});
  for (const Ahead &a : ahead_) {
    const std::uint64_t id = a.id;
    if (ReadRequest *r = ledger_.FindRead(id)) {
      r->state = ReadRequest::State::TimedOut;
      r->givenUp = true;
      r->heldUntilMs = std::max(r->heldUntilMs, holdUntilMs);
    }
    givenUp_.push_back(id);
  }
  ahead_.clear();
  outstandingId_ = 0;
  timedOutBefore_ = 0;
  clean_ = false;
  pointer_.Lose();
}

bool ReadPass::GivenUp(std::uint64_t id) const {
  return std::find(givenUp_.begin(), givenUp_.end(), id) != givenUp_.end();
}

std::vector<std::uint64_t> ReadPass::Overtaken(unsigned length, std::int64_t holdUntilMs) {
  std::vector<std::uint64_t> overtaken;
  const auto behind =
      std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead &a) { return a.length == length; });
  if (OutstandingLength() == length || behind == ahead_.end()) return overtaken;
  const std::uint64_t answered = behind->id;
  while (outstandingId_ != 0 && outstandingId_ != answered) {
    overtaken.push_back(outstandingId_);
    TimedOut(holdUntilMs);
  }
  return overtaken;
}

bool ReadPass::LossPastKnown(unsigned length) const {
  if (target_ != Target::Unknown || OutstandingLength() == length) return false;
  const auto answered =
      std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead &a) { return a.length == length; });
  if (answered == ahead_.end()) return false;
  // The reads before it, each read past the highest place the ones before
  // it may have left (as TimedOut forks the pointer).
  std::size_t highest = Highest() + OutstandingLength();
  if (highest > collected_.size()) return true;
  for (auto a = ahead_.begin(); a != answered; ++a) {
    highest += a->length;
    if (highest > collected_.size()) return true;
  }
  return false;
}

std::vector<std::size_t> ReadPass::PlacesFor(unsigned length) const {
  DevicePointer pointer = pointer_;
  if (OutstandingLength() == length) return pointer.Places();
  pointer.MaybeMoved(OutstandingLength());
  for (const Ahead &a : ahead_) {
    if (a.length == length) return pointer.Places();
    pointer.MaybeMoved(a.length);
  }
  return pointer_.Places();  // no read in flight has it
}

void ReadPass::Doubt() {
  // Bytes collected are confirmed only by a second look anyway; a doubt
  // makes a mismatch no proof of a difference.
  clean_ = false;
  doubted_ = true;
}

ReadPass::Plan ReadPass::Next(std::size_t end, bool mayPassEnd, std::int64_t nowMs) const {
  Plan plan;
  // Against an image the places may be more, but only while nothing hinted
  // at a request taken twice or a reply come late: then the pointer may
  // stand where no place says (a read or a block taken twice), and every
  // place more is one more a stray reply may fit.
  const bool complete = target_ == Target::Image && !ledger_.DoublesHinted();
  if (pointer_.Lost(complete ? DevicePointer::kMaxPlacesAgainstImage : DevicePointer::kMaxPlaces)) {
    plan.kind = Plan::Kind::Rewind;
    return plan;
  }
  // The next request starts past the reads in flight.
  const std::size_t ahead = AheadBytes();
  if (target_ == Target::Unknown && Lowest() > collected_.size()) {
    // Past a gap in what was collected: new bytes there could not be kept.
    // (Reads in flight start where the pointer stands and follow each
    // other, so they leave none.)
    plan.kind = Plan::Kind::Rewind;
    return plan;
  }
  if (Highest() + ahead >= end) {
    // Some place already stands at the end: done only when the pointer is
    // sure, and, where the pass may not pass its end, stands right there (a
    // read the device took twice may have carried it past).
    plan.kind = Certain() && (mayPassEnd || Lowest() + ahead == end) ? Plan::Kind::End : Plan::Kind::Rewind;
    return plan;
  }
  const std::size_t rest = end - Highest() - ahead;
  std::int64_t freeAt = INT64_MAX;
  if (blockSize_ == 1 || (rest == 1 && !mayPassEnd)) {
    // The only possible length; a 1-byte read cannot be avoided here.
    if (ledger_.LengthFree(1, nowMs, &freeAt)) {
      plan.kind = Plan::Kind::Read;
      plan.length = 1;
    } else if (blockSize_ > 1 && !Certain()) {
      // A read lost just before the end left the pointer a byte short of
      // it or further back. The held length may stay held up to the
      // ceiling, and its reply may not tell the places apart: a rewind
      // makes the pointer sure at once.
      plan.kind = Plan::Kind::Rewind;
    } else {
      plan.kind = Plan::Kind::Wait;
      plan.untilMs = freeAt;
    }
    return plan;
  }
  // The longest free length that leaves no 1-byte rest; one byte left over
  // is read with a second byte past the end.
  // Against known bytes (an image, or what the read-back collected where it
  // spares them), no read asks a whole block: places a lost reply leaves
  // then never lie a whole number of blocks apart, which is how far a
  // misplaced block write shifts the flash, and where a flash that repeats
  // a block reads alike, so a reply there would fit at neither for sure and
  // the pass behind it would wait out every read.
  const bool againstKnown =
      target_ == Target::Image || (spareWholeBlocks_ && Highest() + ahead < collected_.size());
  const unsigned widest = againstKnown && blockSize_ >= 3 ? blockSize_ - 1 : blockSize_;
  const unsigned longest = static_cast<unsigned>(std::min<std::size_t>(widest, std::max<std::size_t>(rest, 2)));
  const unsigned shortest = std::min(longest, std::max(2u, blockSize_ / kShortestShare));
  // Lengths that leave a 1-byte rest are the last resort (block size 2),
  // and so are those that leave a rest of their own length: only that
  // length could end the pass, and neighbouring reads never ask the same.
  // Where the pass may not pass its end, a 1-byte read is the worse.
  unsigned leavesOne = 0;
  unsigned leavesSame = 0;
  const RequestLedger::LengthUse lengths = ledger_.LengthsInUse(nowMs);
  const auto pick = [&](unsigned length) {
    if (!lengths.Free(length, &freeAt)) return false;
    if (rest > length && rest - length == 1) {
      if (leavesOne == 0) leavesOne = length;
      return false;
    }
    if (rest > length && rest - length == length) {
      if (leavesSame == 0) leavesSame = length;
      return false;
    }
    return true;
  };
  for (unsigned length = longest; length >= shortest && length >= 2; --length) {
    if (pick(length)) {
      plan.kind = Plan::Kind::Read;
      plan.length = length;
      return plan;
    }
  }
  // A short rest below the preferred lengths: any free length that ends it.
  for (unsigned length = shortest - 1; length >= 2 && length < shortest; --length) {
    if (pick(length)) {
      plan.kind = Plan::Kind::Read;
      plan.length = length;
      return plan;
    }
  }
  const unsigned lastResort = mayPassEnd ? (leavesOne != 0 ? leavesOne : leavesSame)
                                          : (leavesSame != 0 ? leavesSame : leavesOne);
  if (lastResort != 0) {
    plan.kind = Plan::Kind::Read;
    plan.length = lastResort;
    return plan;
  }
  // Every length is held. Rather than stall on replies that may never come,
  // the length of the oldest timed-out request is asked again: its late
  // reply, should it still come, is then judged by its bytes alone.
  const ReadRequest *oldest = nullptr;
  for (const ReadRequest &r : ledger_.Reads()) {
    if (r.state != ReadRequest::State::TimedOut || r.length > longest || r.length < 2) continue;
    if (rest > r.length && rest - r.length == 1) continue;
    if (oldest == nullptr || r.heldUntilMs < oldest->heldUntilMs) oldest = &r;
  }
  if (oldest != nullptr) {
    plan.kind = Plan::Kind::Read;
    plan.length = oldest->length;
    return plan;
  }
  plan.kind = Plan::Kind::Wait;
  plan.untilMs = freeAt == INT64_MAX ? nowMs + 1 : freeAt;
  return plan;
}

std::uint64_t ReadPass::Sent(unsigned length, std::int64_t nowMs) {
  if (outstandingId_ != 0) {
    std::vector<std::size_t> places = pointer_.Places();
    const std::size_t ahead = AheadBytes();
    for (std::size_t &place : places) place += ahead;
    ahead_.push_back({ledger_.SentRead(length, places, nowMs), length});
    return ahead_.back().id;
  }
  outstandingId_ = ledger_.SentRead(length, pointer_.Places(), nowMs);
  if (timedOutBefore_ != 0 && ledger_.FindRead(timedOutBefore_) == nullptr) timedOutBefore_ = 0;
  return outstandingId_;
}

bool ReadPass::AtFrontier() const {
  if (target_ == Target::Image) return false;
  return Highest() + OutstandingLength() > collected_.size();
}

void ReadPass::TimedOut(std::int64_t holdUntilMs) {
  ReadRequest *r = ledger_.FindRead(outstandingId_);
  outstandingId_ = 0;
  if (r == nullptr) return;
  r->state = ReadRequest::State::TimedOut;
  r->heldUntilMs = holdUntilMs;
  timedOutBefore_ = r->id;
  clean_ = false;
  // The request may have been lost (the pointer stayed) or its reply may
  // have been (the pointer moved on).
  pointer_.MaybeMoved(r->length);
  Promote();
}

void ReadPass::Prove(std::size_t at, unsigned length) {
  if (!sweepOpen_.empty()) {
    pending_.push_back({at, length, sweepOpen_});
    return;
  }
  ProveNow(at, length);
  SettleOpenPlaces();
}

void ReadPass::SettleOpenPlaces() {
  // A proof may rule out a place where a reply may have been read; proofs
  // that rested only on such places being ruled out stand then, and may
  // rule out more.
  for (bool settled = true; settled;) {
    settled = false;
    for (OpenPlace &open : openPlaces_) {
      if (!open.ruledOut && ProvedOtherwise(open.bytes.data(), static_cast<unsigned>(open.bytes.size()), open.at)) {
        open.ruledOut = settled = true;
      }
    }
    if (!settled) return;
    const auto stands = [&](const Pending &p) {
      return std::all_of(p.restsOn.begin(), p.restsOn.end(), [&](std::size_t i) { return openPlaces_[i].ruledOut; });
    };
    std::vector<Pending> standing;
    for (const Pending &p : pending_) {
      if (stands(p)) standing.push_back(p);
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), stands), pending_.end());
    for (const Pending &p : standing) ProveNow(p.at, p.length);
  }
}

std::size_t ReadPass::ProvedOrPending() const {
  if (pending_.empty()) return proved_.size() - unproved_;
  std::vector<char> covered = proved_;
  for (const Pending &p : pending_) {
    for (std::size_t i = p.at; i < p.at + p.length && i < covered.size(); ++i) covered[i] = 1;
  }
  return static_cast<std::size_t>(std::count(covered.begin(), covered.end(), 1));
}

void ReadPass::ProveNow(std::size_t at, unsigned length) {
  for (std::size_t i = at; i < at + length && i < proved_.size(); ++i) {
    if (!proved_[i]) {
      proved_[i] = 1;
      --unproved_;
    }
  }
}

void ReadPass::Collect(std::size_t at, const unsigned char *data, unsigned length) {
  // Bytes already known and equal count as a second look; new ones extend.
  for (unsigned i = 0; i < length; ++i) {
    const std::size_t address = at + i;
    if (address >= limit_) break;
    if (address < collected_.size()) {
      if (!confirmed_[address]) confirmedNow_.push_back(address);
      confirmed_[address] = 1;
    } else if (address == collected_.size()) {
      // New bytes wait for a second look, even in a clean pass: at the
      // frontier any bytes fit, so a copy of an older reply taken for a
      // lost one's would put another address's bytes here.
      collected_.push_back(data[i]);
      confirmed_.push_back(0);
      lookLength_.push_back(length);
    }
  }
}

bool ReadPass::ShiftAmbiguous(const std::vector<std::size_t> &places, std::size_t fit) const {
  return std::any_of(places.begin(), places.end(), [&](std::size_t at) {
    const std::size_t apart = at > fit ? at - fit : fit - at;
    return apart != 0 && apart % blockSize_ == 0;
  });
}

ReadPass::Result ReadPass::Place(const std::vector<std::size_t> &places, const unsigned char *data,
                                 unsigned length, bool current) {
  Result result;
  const bool unknown = target_ == Target::Unknown;
  const std::vector<unsigned char> &known = Known();
  std::vector<std::size_t> fitting;
  std::vector<std::size_t> beyond;
  std::vector<std::size_t> differing;
  for (std::size_t at : places) {
    std::size_t difference = 0;
    const Fit fit = Compare(data, length, at, known, unknown, &difference);
    if (places.size() == 1 && fit == Fit::Equal && FitsOnlyUnconfirmed(length, at, current)) {
      // Even where its read surely read: a copy of a reply collected there
      // would fit as well.
      result.verdict = Verdict::Unresolved;
      return result;
    }
    if (places.size() == 1) {
      result.at = at;
      result.difference = difference;
      result.verdict = fit == Fit::Equal    ? Verdict::Proved
                       : fit == Fit::Beyond ? Verdict::Extended
                                            : Verdict::Mismatch;
      if (current) pointer_.At(at + length);
      if (fit == Fit::Equal && !unknown) Prove(at, length);
      if (fit != Fit::Differs && unknown) Collect(at, data, length);
      return result;
    }
    // The pointer is unsure: new bytes cannot be placed by their content,
    // but a place within the known bytes that fits them is evidence enough,
    // unless a place past them lies whole blocks away: a flash that repeats
    // a block would read so there too. Bytes still waiting for their second
    // look may be wrong: a place where only they differ is as open, and so
    // is one where a late reply equals them (FitsOnlyUnconfirmed).
    if (fit == Fit::Beyond || (fit == Fit::Differs && DiffersOnlyUnconfirmed(data, length, at)) ||
        (fit == Fit::Equal && FitsOnlyUnconfirmed(length, at, current))) {
      beyond.push_back(at);
      continue;
    }
    if (fit == Fit::Equal) fitting.push_back(at);
    if (fit == Fit::Differs && !unknown && !ProvedOtherwise(data, length, at)) differing.push_back(at);
  }
  if (!beyond.empty() &&
      (fitting.size() != 1 || !Distinctive(data, length) || ShiftAmbiguous(beyond, fitting.front()))) {
    if (current) pointer_.Lose();
    return result;
  }
  if (fitting.size() == 1 && unknown) {
    const std::size_t shifted = ShiftedLook(beyond, fitting.front(), length);
    if (shifted != kNowhere) {
      // The bytes it equals may be a copy's, read one length further, so it
      // may have been read there: it confirms nothing, and the pointer may
      // stand after either place.
      if (current) pointer_.MovedFrom({fitting.front(), shifted}, length);
      result.verdict = Verdict::Unresolved;
      return result;
    }
  }
  if (fitting.size() == 1 && !unknown && ShiftAmbiguous(places, fitting.front())) {
    // A flash shifted by whole blocks would read so at another place: the
    // bytes prove nothing, and neither do they show where the pointer
    // stands; the pass rewinds.
    if (current) pointer_.Lose();
    result.verdict = Verdict::Unresolved;
    return result;
  }
  if (fitting.size() == 1 && !differing.empty()) {
    // The bytes fit one place and differ at others where the pointer may
    // stand as well, and where no proof says the flash holds the image: it
    // may differ there (a block written where the pointer stood after a read
    // the device took unseen, a write that did not stick) and the reply may
    // have been read there. The pass goes on from the place that fits, but
    // what it proves from here to its next 'A' stands only once a proof
    // rules those other places out.
    for (const std::size_t at : differing) openPlaces_.push_back({at, std::vector<unsigned char>(data, data + length), false});
    for (std::size_t i = openPlaces_.size() - differing.size(); i < openPlaces_.size(); ++i) sweepOpen_.push_back(i);
  }
  if (current && fitting.size() > 1 && ReadTwiceHides(!differing.empty())) {
    // The bytes settle no place: none is ruled out by them either.
    std::vector<std::size_t> from = fitting;
    from.insert(from.end(), differing.begin(), differing.end());
    std::sort(from.begin(), from.end());
    pointer_.MovedFrom(from, length);
  } else if (current) {
    pointer_.MovedFrom(fitting, length);
  }
  if (fitting.size() == 1) {
    result.verdict = Verdict::Proved;
    result.at = fitting.front();
    if (unknown) {
      Collect(result.at, data, length);
    } else {
      Prove(result.at, length);
    }
  } else {
    result.verdict = fitting.empty() ? Verdict::Unplaced : Verdict::Unresolved;
  }
  return result;
}

std::size_t ReadPass::FirstDifference(const unsigned char *data, unsigned length) const {
  const std::vector<std::size_t> places = PlacesFor(length);
  if (target_ != Target::Image || places.size() != 1) return kNowhere;
  std::size_t difference = kNowhere;
  return Compare(data, length, places.front(), *reference_, false, &difference) == Fit::Differs
             ? difference
             : kNowhere;
}

ReadPass::Verdict ReadPass::Preview(const unsigned char *data, unsigned length) const {
  return Preview(pointer_.Places(), data, length);
}

ReadPass::Verdict ReadPass::Preview(const std::vector<std::size_t> &places, const unsigned char *data,
                                    unsigned length) const {
  const bool unknown = target_ == Target::Unknown;
  std::size_t fitting = 0;
  std::size_t fitAt = 0;
  std::vector<std::size_t> beyond;
  for (std::size_t at : places) {
    std::size_t difference = 0;
    const Fit fit = Compare(data, length, at, Known(), unknown, &difference);
    if (places.size() == 1) {
      return fit == Fit::Equal ? Verdict::Proved : fit == Fit::Beyond ? Verdict::Extended : Verdict::Mismatch;
    }
    if (fit == Fit::Beyond || (fit == Fit::Differs && DiffersOnlyUnconfirmed(data, length, at)) ||
        (fit == Fit::Equal && FitsOnlyUnconfirmed(length, at, true))) {
      beyond.push_back(at);
      continue;
    }
    if (fit == Fit::Equal) {
      ++fitting;
      fitAt = at;
    }
  }
  if (!beyond.empty() && (fitting != 1 || !Distinctive(data, length) || ShiftAmbiguous(beyond, fitAt))) {
    return Verdict::Unplaced;
  }
  if (fitting == 1 && unknown && ShiftedLook(beyond, fitAt, length) != kNowhere) return Verdict::Unresolved;
  if (fitting == 1 && !unknown && ShiftAmbiguous(places, fitAt)) return Verdict::Unresolved;
  return fitting == 1 ? Verdict::Proved : fitting == 0 ? Verdict::Unplaced : Verdict::Unresolved;
}

void ReadPass::Answer(ReadRequest &read, const unsigned char *data, unsigned length, std::int64_t nowMs,
                      std::int64_t holdUntilMs, const Result &result) {
  read.state = ReadRequest::State::Answered;
  read.digest = RequestLedger::Digest(data, length);
  read.answeredMs = nowMs;
  read.heldUntilMs = holdUntilMs;
  read.placed = result.verdict == Verdict::Proved || result.verdict == Verdict::Extended;
  read.extended = result.verdict == Verdict::Extended;
  read.placedAt = result.at;
  read.confirmed = std::move(confirmedNow_);
  confirmedNow_.clear();
}

bool ReadPass::Fits(const unsigned char *data, unsigned length) const {
  // A reply that shows a read past the bytes known lost fits nowhere for
  // sure, yet it is no stale one where the device answers in order: it is
  // the pass's to judge at once (it collects nothing and rewinds), not held
  // back while the lost read's wait runs.
  if (lossPastKnownAtOnce_ && LossPastKnown(length)) return true;
  const Verdict verdict = Preview(PlacesFor(length), data, length);
  if (verdict == Verdict::Unplaced) return false;
  return verdict != Verdict::Mismatch || OnlyUnconfirmedDiffer(data, length);
}

ReadPass::Result ReadPass::TakeCurrent(const unsigned char *data, unsigned length,
                                       std::int64_t nowMs, std::int64_t holdUntilMs) {
  ReadRequest *r = ledger_.FindRead(outstandingId_);
  outstandingId_ = 0;
  timedOutBefore_ = 0;
  if (r == nullptr) return {};
  if (Shadowed(*r, data)) {
    // The device answered, but perhaps the earlier read of this length:
    // this one may have moved the pointer or not. At the edge of what was
    // read, new bytes are kept for a second look all the same; they
    // confirm nothing.
    Result result;
    result.verdict = Verdict::Unresolved;
    std::size_t difference = 0;
    if (Certain() && Compare(data, length, Lowest(), collected_, true, &difference) == Fit::Beyond) {
      result.verdict = Verdict::Extended;
      result.at = Lowest();
      for (std::size_t i = collected_.size() - result.at; i < length && result.at + i < limit_; ++i) {
        collected_.push_back(data[i]);
        confirmed_.push_back(0);
        lookLength_.push_back(length);
      }
    }
    Answer(*r, data, length, nowMs, holdUntilMs, result);
    clean_ = false;
    pointer_.MaybeMoved(length);
    Promote();
    return result;
  }
  const std::vector<std::size_t> places = pointer_.Places();
  const Result result = Place(places, data, length, true);
  Answer(*r, data, length, nowMs, holdUntilMs, result);
  Promote();
  return result;
}

ReadPass::Result ReadPass::TakeLate(const ReadRequest &late, const unsigned char *data,
                                    std::int64_t nowMs, std::int64_t holdUntilMs) {
  ReadRequest *r = ledger_.FindRead(late.id);
  if (r == nullptr) return {};
  if (Shadowed(*r, data)) {
    Result result;
    result.verdict = Verdict::Unresolved;
    Answer(*r, data, r->length, nowMs, holdUntilMs, result);
    return result;
  }
  const std::vector<std::size_t> places = r->places;
  const unsigned length = r->length;
  const Result result = Place(places, data, length, false);
  Answer(*r, data, length, nowMs, holdUntilMs, result);
  // The late request did reach the device: the request after it started
  // right where it ended.
  if (r->id == timedOutBefore_ && r->placed) {
    const std::size_t after = result.at + length;
    if (pointer_.Has(after)) {
      pointer_.At(after);
    } else if (!Outstanding()) {
      pointer_.Lose();
    }
    timedOutBefore_ = 0;
  }
  return result;
}

void ReadPass::Conflict(const ReadRequest &read) {
  Doubt();
  if (ReadRequest *r = ledger_.FindRead(read.id)) TakeBack(*r, true);
}

void ReadPass::TakeBackRecent(std::size_t count) {
  Doubt();
  std::deque<ReadRequest> &reads = ledger_.Reads();
  for (auto r = reads.rbegin(); r != reads.rend() && count > 0; ++r) {
    if (r->state != ReadRequest::State::Answered) continue;
    TakeBack(*r, false);
    --count;
  }
}

bool ReadPass::ProvedOtherwise(const unsigned char *data, unsigned length, std::size_t at) const {
  // The flash holds the image where bytes were proved: a reply that differs
  // from a proved byte was not read there.
  for (unsigned i = 0; i < length && at + i < proved_.size(); ++i) {
    if (data[i] != (*reference_)[at + i] && proved_[at + i]) return true;
  }
  return false;
}

bool ReadPass::ReadTwiceHides(bool differs) const {
  // After a read that may have reached the device twice, the pointer may
  // stand where the flash differs from the image: where the bytes fit
  // several places, the one where they differ is no less likely.
  return readTwice_ && differs && target_ == Target::Image;
}

void ReadPass::MayHaveRead(unsigned length) {
  Doubt();
  readTwice_ = true;
  pointer_.MaybeMoved(length);
  for (ReadRequest &r : ledger_.Reads()) {
    if (r.state == ReadRequest::State::Answered) continue;
    std::vector<std::size_t> places = r.places;
    for (const std::size_t at : r.places) places.push_back(at + length);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    r.places = std::move(places);
  }
}

void ReadPass::MayHaveRewound(std::size_t address) {
  Doubt();
  pointer_.MaybeAt(address);
  for (ReadRequest &r : ledger_.Reads()) {
    if (r.state == ReadRequest::State::Answered) continue;
    if (!std::binary_search(r.places.begin(), r.places.end(), address)) {
      r.places.insert(std::upper_bound(r.places.begin(), r.places.end(), address), address);
    }
  }
}

bool ReadPass::RereadRuledOut(const ReadRequest &read, const unsigned char *data) const {
  if (target_ != Target::Unknown || !read.placed || read.length < 2) return false;
  const std::size_t furthest = Highest() + AheadBytes();
  for (std::size_t at = read.placedAt + read.length; at <= furthest; ++at) {
    if (!Confirmed(at, at + read.length)) return false;
    if (std::equal(data, data + read.length, collected_.begin() + static_cast<long>(at))) return false;
  }
  return true;
}

void ReadPass::TakeBack(ReadRequest &read, bool secondLooks) {
  ReadRequest *r = &read;
  if (!r->placed) return;
  r->placed = false;
  if (target_ == Target::Image) {
    const auto pendingProof = std::find_if(pending_.begin(), pending_.end(), [&](const Pending &p) {
      return p.at == r->placedAt && p.length == r->length;
    });
    if (pendingProof != pending_.end()) {
      pending_.erase(pendingProof);
      return;
    }
    for (std::size_t i = r->placedAt; i < r->placedAt + r->length && i < proved_.size(); ++i) {
      if (proved_[i]) {
        proved_[i] = 0;
        ++unproved_;
      }
    }
  } else {
    // A reply of its length with other bytes came: the bytes it was the
    // second look of wait for another. A stale reply can repeat the bytes
    // where the pointer stands when they came of one too (a copy of a reply
    // taken at the frontier, then the copy again).
    if (secondLooks) {
      for (const std::size_t i : r->confirmed) {
        if (i < confirmed_.size()) confirmed_[i] = 0;
      }
      r->confirmed.clear();
    }
    if (r->extended) {
      for (std::size_t i = r->placedAt; i < r->placedAt + r->length && i < confirmed_.size(); ++i) {
        confirmed_[i] = 0;
      }
    }
  }
}

void ReadPass::Forget(std::int64_t nowMs) { ledger_.ForgetReads(nowMs, timedOutBefore_); }

std::size_t ReadPass::UnprovedEnd() const {
  for (std::size_t i = proved_.size(); i > 0; --i) {
    if (!proved_[i - 1]) return i;
  }
  return 0;
}

std::size_t ReadPass::UnconfirmedEnd() const {
  for (std::size_t i = confirmed_.size(); i > 0; --i) {
    if (!confirmed_[i - 1]) return i;
  }
  return 0;
}

std::size_t ReadPass::ConfirmedCount() const {
  return static_cast<std::size_t>(std::count(confirmed_.begin(), confirmed_.end(), 1));
}

bool ReadPass::Confirmed(std::size_t from, std::size_t to) const {
  if (to > confirmed_.size()) return false;
  return std::all_of(confirmed_.begin() + static_cast<long>(from), confirmed_.begin() + static_cast<long>(to),
                     [](char c) { return c != 0; });
}

void ReadPass::Truncate(std::size_t size) {
  if (size >= collected_.size()) return;
  collected_.resize(size);
  confirmed_.resize(size);
  lookLength_.resize(size);
}

bool ReadPass::FitsOnlyUnconfirmed(unsigned length, std::size_t at, bool current) const {
  // A late reply may be its request's copy's, read elsewhere: equal to bytes
  // that wait for their second look, which a stale reply may have put there,
  // it shows no place. (A reply awaited now that fits them does place the
  // pointer: holding every such place open cost about one run in thirty of
  // the soaks; a stale one taken so is undone when its read's own reply
  // comes, see TakeBack.)
  return target_ == Target::Unknown && !current && !Confirmed(at, at + length);
}

std::size_t ReadPass::ShiftedLook(const std::vector<std::size_t> &open, std::size_t fit, unsigned length) const {
  // Until a datagram came twice, replies are their requests' own.
  if (!ledger_.TwiceSeen()) return kNowhere;
  for (std::size_t i = fit; i < fit + length && i < collected_.size(); ++i) {
    if (confirmed_[i]) continue;
    const std::size_t further = fit + lookLength_[i];
    if (std::find(open.begin(), open.end(), further) != open.end()) return further;
  }
  return kNowhere;
}

bool ReadPass::DiffersOnlyUnconfirmed(const unsigned char *data, unsigned length, std::size_t at) const {
  if (target_ != Target::Unknown) return false;
  for (unsigned i = 0; i < length && at + i < collected_.size(); ++i) {
    if (data[i] != collected_[at + i] && confirmed_[at + i]) return false;
  }
  return true;
}

bool ReadPass::OnlyUnconfirmedDiffer(const unsigned char *data, unsigned length) const {
  if (target_ != Target::Unknown || !Certain()) return false;
  const std::size_t at = pointer_.Lowest();
  bool differs = false;
  for (unsigned i = 0; i < length && at + i < collected_.size(); ++i) {
    if (data[i] == collected_[at + i]) continue;
    if (confirmed_[at + i]) return false;
    differs = true;
  }
  return differs;
}

bool ReadPass::Shadowed(const ReadRequest &read, const unsigned char *data) const {
  // Where the bytes are read for the first time, a reply of a length an
  // earlier read had may be that one's late reply or a copy: at the edge of
  // what was read any bytes fit, and where the flash repeats a block they
  // fit elsewhere too. Unless it differs from the copied reply, and from the
  // bytes at every place an unanswered read may have read, it confirms,
  // replaces and places nothing. Until a late or copied read reply was seen
  // in the run, replies are their reads' own.
  if (target_ != Target::Unknown || !ledger_.LateReadsSeen()) return false;
  const std::uint64_t digest = RequestLedger::Digest(data, read.length);
  return std::any_of(read.shadows.begin(), read.shadows.end(), [&](const ReadRequest::Shadow &shadow) {
    if (shadow.answered) return shadow.digest == digest;  // a copy of its reply
    const std::vector<std::size_t> &places = shadow.places;
    if (places.empty()) return true;
    // Read where this one surely read: its reply brings the same bytes.
    if (places.size() == 1 && read.places.size() == 1 && places.front() == read.places.front()) return false;
    return std::any_of(places.begin(), places.end(), [&](std::size_t at) {
      return at + read.length > collected_.size() ||
             std::equal(data, data + read.length, collected_.begin() + static_cast<long>(at));
    });
  });
}

bool ReadPass::Overwrite(const unsigned char *data, unsigned length, std::int64_t nowMs,
                         std::int64_t holdUntilMs) {
  const ReadRequest *outstanding = ledger_.FindRead(outstandingId_);
  if (outstanding != nullptr && Shadowed(*outstanding, data)) return false;
  if (!OnlyUnconfirmedDiffer(data, length)) return false;
  const std::size_t at = pointer_.Lowest();
  std::size_t first = at;
  while (first - at < length && first < collected_.size() && data[first - at] == collected_[first]) ++first;
  Truncate(first);
  ReadRequest *r = ledger_.FindRead(outstandingId_);
  outstandingId_ = 0;
  timedOutBefore_ = 0;
  Result result;
  result.verdict = Verdict::Extended;
  result.at = at;
  Collect(at, data, length);
  if (r != nullptr) Answer(*r, data, length, nowMs, holdUntilMs, result);
  pointer_.At(at + length);
  Promote();
  return true;
}

}  // namespace pelk
