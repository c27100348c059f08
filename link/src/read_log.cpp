#include "pelk/read_log.h"

#include <algorithm>

namespace pelk {

namespace {

// Enough requests to span a reply late by a few hundred milliseconds at LAN
// speed, small enough to search on every odd datagram.
constexpr std::size_t kRecords = 256;
// Copies are compared with this many earlier replies of the same length.
constexpr int kCopiesCompared = 2;

}  // namespace

std::uint64_t ReadLog::Digest(const unsigned char *data, unsigned length) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned i = 0; i < length; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

void ReadLog::Sent(const std::vector<std::size_t> &places, unsigned length) {
  Record r{};
  r.at = places.size() == 1 ? places.front() : kUnplaced;
  r.placeCount = std::min(places.size(), kPlaces);
  std::copy(places.begin(), places.begin() + static_cast<long>(r.placeCount), r.places);
  r.length = length;
  r.state = State::Pending;
  r.placedAt = kUnplaced;
  records_.push_back(r);
  if (records_.size() > kRecords) records_.pop_front();
}

void ReadLog::Answered(const unsigned char *data, std::size_t at, bool extended) {
  if (records_.empty()) return;
  Record &r = records_.back();
  r.state = State::Answered;
  r.reply = Digest(data, r.length);
  r.placedAt = at;
  r.extended = extended;
}

void ReadLog::Unanswered(std::int64_t doubtUntilMs) {
  if (records_.empty()) return;
  records_.back().state = State::Unanswered;
  records_.back().doubtUntilMs = doubtUntilMs;
}

void ReadLog::EndDoubts() {
  for (Record &r : records_) r.doubtUntilMs = 0;
}

void ReadLog::LateAnswered(const unsigned char *data, unsigned length) {
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (r->state == State::Unanswered && r->length == length) {
      r->state = State::Answered;
      r->reply = Digest(data, length);
      r->placedAt = r->at;
      return;
    }
  }
}

bool ReadLog::Holds(const Record &r, const unsigned char *data, const unsigned char *reference,
                    std::size_t known) {
  for (std::size_t i = 0; i < r.placeCount; ++i) {
    const std::size_t at = r.places[i];
    if (at + r.length <= known && std::equal(data, data + r.length, reference + at)) return true;
  }
  return false;
}

bool ReadLog::Checkable(const Record &r, std::size_t known) {
  for (std::size_t i = 0; i < r.placeCount; ++i) {
    if (r.places[i] + r.length > known) return false;
  }
  return r.placeCount > 0;
}

bool ReadLog::MayBeLate(const unsigned char *data, unsigned length,
                        const unsigned char *reference, std::size_t known, std::int64_t nowMs) {
  if (records_.size() < 2) return false;
  for (auto r = records_.rbegin() + 1; r != records_.rend(); ++r) {
    if (r->state != State::Unanswered || r->length != length || nowMs >= r->doubtUntilMs) continue;
    // Where the earlier request read is known and holds other bytes, the
    // reply cannot be its.
    if (Checkable(*r, known) && !Holds(*r, data, reference, known)) continue;
    r->state = State::Answered;
    r->reply = Digest(data, length);
    r->placedAt = r->at;
    return true;
  }
  return false;
}

bool ReadLog::Suspicious(const unsigned char *data, unsigned length,
                         const unsigned char *reference, std::size_t known, bool lenient) {
  // A late reply whose bytes stand where its request read: nothing lost.
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (r->state == State::Unanswered && r->length == length && Holds(*r, data, reference, known)) {
      r->state = State::Answered;
      r->reply = Digest(data, length);
      r->placedAt = r->at;
      return false;
    }
  }
  // A late reply that cannot be compared: harmless unless a reply of the
  // same length was taken, uncompared, after its request went out. Replies
  // compared with known bytes could not have been its look-alike.
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (r->state != State::Unanswered || r->length != length) continue;
    if (Checkable(*r, known)) continue;  // compared above
    const bool takenSince =
        std::any_of(records_.rbegin(), r, [&](const Record &later) {
          return later.state == State::Answered && later.length == length && later.extended;
        });
    if (takenSince) return true;
    r->state = State::Answered;
    r->reply = Digest(data, length);
    r->placedAt = r->at;
    return false;
  }
  // Otherwise it is a copy. When only uncompared bytes (the read-back)
  // depend on it, a copy of any reply of its length is harmless. Where a
  // success depends on it, it must equal the last replies of its length:
  // had it been the real reply to one of them, the bytes taken are the same.
  // A length never asked for is no read reply at all.
  int compared = 0;
  bool seen = false;
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (r->state != State::Answered || r->length != length) continue;
    seen = true;
    const bool equal = Digest(data, length) == r->reply;
    if (lenient && equal) return false;
    if (!lenient && compared < kCopiesCompared) {
      if (!equal) return true;
      ++compared;
    }
  }
  return lenient && seen;
}

bool ReadLog::Echo(const unsigned char *data, unsigned length, const unsigned char *reference,
                   std::size_t known) const {
  return std::any_of(records_.begin(), records_.end(), [&](const Record &r) {
    if (r.length != length) return false;
    if (r.state == State::Answered) return Digest(data, length) == r.reply;
    return r.state == State::Unanswered && Holds(r, data, reference, known);
  });
}

std::vector<ReadLog::Taken> ReadLog::Recent(std::size_t count) const {
  std::vector<Taken> taken;
  for (auto r = records_.rbegin(); r != records_.rend() && taken.size() < count; ++r) {
    if (r->state == State::Answered && r->placedAt != kUnplaced) {
      taken.push_back({r->placedAt, r->length, r->extended});
    }
  }
  return taken;
}

}  // namespace pelk
