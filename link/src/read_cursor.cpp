#include "pelk/read_cursor.h"

#include <algorithm>

namespace pelk {

namespace {

enum class Fit { Equal, Differs, Beyond };

// Compares a reply read at `at` with the reference; bytes past `known` are new.
Fit Compare(const unsigned char *data, unsigned length, std::size_t at,
            const unsigned char *reference, std::size_t known, std::size_t *difference) {
  for (unsigned i = 0; i < length; ++i) {
    if (at + i >= known) return Fit::Beyond;
    if (data[i] != reference[at + i]) {
      *difference = at + i;
      return Fit::Differs;
    }
  }
  return Fit::Equal;
}

}  // namespace

ReadCursor::ReadCursor(unsigned blockSize) {
  // Three lengths in turn where the block size allows: a reply late by up to
  // two requests still has the wrong length. Below 4, 1-byte reads would
  // look like a CR reply, so fewer lengths.
  if (blockSize < 1) blockSize = 1;
  lengths_.push_back(blockSize);
  if (blockSize >= 2) lengths_.push_back(blockSize - 1);
  if (blockSize >= 4) lengths_.push_back(blockSize - 2);
  Rewind();
}

void ReadCursor::Rewind() {
  places_.assign(1, 0);
  outstanding_ = 0;
  previous_ = 0;
  lateLength_ = 0;
  lateIsPrevious_ = false;
}

std::size_t ReadCursor::Lowest() const { return places_.empty() ? 0 : places_.front(); }
std::size_t ReadCursor::Highest() const { return places_.empty() ? 0 : places_.back(); }

unsigned ReadCursor::PlanLength(std::size_t end) const {
  if (places_.empty() || Highest() >= end) return 0;
  const std::size_t rest = end - Highest();
  unsigned fallback = 0, differing = 0;
  for (std::size_t i = 0; i < lengths_.size(); ++i) {
    const unsigned length = static_cast<unsigned>(
        std::min<std::size_t>(lengths_[(turn_ + i) % lengths_.size()], rest));
    if (fallback == 0) fallback = length;
    if (length == previous_) continue;
    if (differing == 0) differing = length;
    if (rest - length != 1 || rest == 1) return length;
  }
  return differing != 0 ? differing : fallback;
}

void ReadCursor::Sent(unsigned length) {
  outstanding_ = length;
  previous_ = length;
  ++turn_;
}

void ReadCursor::NoReply() {
  if (outstanding_ == 0) return;
  const bool certain = Certain();
  lateAt_ = certain ? places_.front() : 0;
  lateLength_ = certain ? outstanding_ : 0;
  lateIsPrevious_ = certain;
  // The request may have been lost (the pointer stayed) or its reply may
  // have been (the pointer moved on).
  const std::size_t count = places_.size();
  for (std::size_t i = 0; i < count; ++i) places_.push_back(places_[i] + outstanding_);
  std::sort(places_.begin(), places_.end());
  places_.erase(std::unique(places_.begin(), places_.end()), places_.end());
  outstanding_ = 0;
}

ReadCursor::Result ReadCursor::OnReply(const unsigned char *data, const unsigned char *reference,
                                       std::size_t known) {
  const unsigned length = outstanding_;
  outstanding_ = 0;
  lateIsPrevious_ = false;
  Result result;
  if (places_.size() == 1) {
    const std::size_t at = places_.front();
    result.at = at;
    switch (Compare(data, length, at, reference, known, &result.difference)) {
      case Fit::Equal: result.verdict = Verdict::Matched; break;
      case Fit::Differs: result.verdict = Verdict::Mismatch; break;
      case Fit::Beyond: result.verdict = Verdict::Extended; break;
    }
    places_.front() = at + length;
    return result;
  }
  // The pointer is unsure: only places whose reference bytes equal the reply
  // stay possible. New bytes cannot be placed by content.
  std::vector<std::size_t> fitting;
  for (std::size_t at : places_) {
    std::size_t unused = 0;
    const Fit fit = Compare(data, length, at, reference, known, &unused);
    if (fit == Fit::Beyond) {
      places_.clear();
      result.verdict = Verdict::Unplaced;
      return result;
    }
    if (fit == Fit::Equal) fitting.push_back(at);
  }
  places_.clear();
  for (std::size_t at : fitting) places_.push_back(at + length);
  if (fitting.size() == 1) {
    result.verdict = Verdict::Matched;
    result.at = fitting.front();
  } else {
    result.verdict = fitting.empty() ? Verdict::Unplaced : Verdict::Unresolved;
  }
  return result;
}

ReadCursor::Result ReadCursor::OnLateReply(const unsigned char *data,
                                           const unsigned char *reference, std::size_t known) {
  Result result;
  result.at = lateAt_;
  const unsigned length = lateLength_;
  lateLength_ = 0;
  switch (Compare(data, length, lateAt_, reference, known, &result.difference)) {
    case Fit::Equal: result.verdict = Verdict::Matched; break;
    case Fit::Differs: result.verdict = Verdict::Mismatch; break;
    case Fit::Beyond: result.verdict = Verdict::Extended; break;
  }
  // The late request did reach the device; while the request after it is
  // still out, that request started right after it.
  if (lateIsPrevious_) {
    const std::size_t after = lateAt_ + length;
    if (std::find(places_.begin(), places_.end(), after) != places_.end()) {
      places_.assign(1, after);
    } else {
      places_.clear();
    }
  }
  lateIsPrevious_ = false;
  return result;
}

}  // namespace pelk
