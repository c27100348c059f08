#include "pelk/seek_probe.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "pelk/protocol.h"

namespace pelk {

namespace {

// The longest probe read: a few bytes, as cheap as a read gets, and enough
// that the flash holds few copies of them.
constexpr unsigned kLongestRead = 8;
// Never 1: a 1-byte reply looks like a CR.
constexpr unsigned kShortestRead = 2;
// Block starts whose uniqueness a scan decides before every run is counted.
constexpr unsigned kScannedStarts = 4;

std::uint64_t Pack(const unsigned char *bytes, unsigned length) {
  std::uint64_t packed = 0;
  for (unsigned i = 0; i < length; ++i) packed = (packed << 8) | bytes[i];
  return packed;
}

}  // namespace

const char *SeekUseName(SeekUse use) {
  switch (use) {
    case SeekUse::Off: return "off";
    case SeekUse::Untried: return "untried";
    case SeekUse::Used: return "used";
    case SeekUse::Ignored: return "ignored";
    case SeekUse::Refused: return "refused";
    case SeekUse::Unproven: return "unproven";
  }
  return "?";
}

bool SeekProbe::Choose(const std::vector<unsigned char> &known, unsigned blockSize,
                       const std::function<bool(unsigned)> &lengthFree, Site *site) {
  if (blockSize < kShortestRead) return false;
  std::vector<unsigned> lengths;
  for (unsigned length = std::min(kLongestRead, blockSize); length >= kShortestRead && lengths.size() < 2;
       --length) {
    if (lengthFree(length)) lengths.push_back(length);
  }
  if (lengths.empty()) return false;
  const unsigned longest = lengths.front();
  const unsigned shortest = lengths.back();  // a shorter read's bytes tell less
  if (known.size() < static_cast<std::size_t>(blockSize) + longest) return false;

  // Whether the run of `shortest` bytes at `at` occurs nowhere else. The
  // first few block starts are counted by a scan that stops at a second copy
  // (the first usually is the one); past them, one count of every run
  // answers the rest. (Counting every run for each device of a run of 64
  // cost more than its whole read-back.)
  std::unordered_map<std::uint64_t, unsigned> occurrences;
  unsigned scanned = 0;
  const auto onlyCopy = [&](std::size_t at) {
    const unsigned char *run = &known[at];
    if (scanned < kScannedStarts) {
      ++scanned;
      unsigned copies = 0;
      for (std::size_t i = 0; i + shortest <= known.size() && copies < 2; ++i) {
        if (known[i] == run[0] && std::equal(run, run + shortest, &known[i])) ++copies;
      }
      return copies == 1;
    }
    if (occurrences.empty()) {
      for (std::size_t i = 0; i + shortest <= known.size(); ++i) ++occurrences[Pack(&known[i], shortest)];
    }
    return occurrences[Pack(run, shortest)] == 1;
  };

  for (std::size_t at = blockSize; at <= kMaxSetAddress && at + longest <= known.size(); at += blockSize) {
    const auto first = known.begin() + static_cast<long>(at);
    const bool erased = std::all_of(first, first + shortest, [](unsigned char b) { return b == 0xFF; });
    if (erased || !onlyCopy(at)) continue;
    site->address = at;
    site->lengths = std::move(lengths);
    return true;
  }
  return false;
}

SeekProbe::SeekProbe(const std::vector<unsigned char> &known, Site site) : site_(std::move(site)) {
  const unsigned longest = site_.lengths.empty() ? 0 : site_.lengths.front();
  if (longest == 0 || site_.address + longest > known.size()) {
    Decide(SeekUse::Untried);
    return;
  }
  const auto at = known.begin() + static_cast<long>(site_.address);
  atAddress_.assign(at, at + longest);
  atZero_.assign(known.begin(), known.begin() + longest);
}

SeekProbe::Request SeekProbe::Next() const {
  Request request;
  if (decided_) return request;
  if (!addressSet_) {
    request.ask = Ask::SetAddress;
    request.bytes.resize(3);
    PutSetAddress(request.bytes.data(), static_cast<unsigned>(site_.address));
    return request;
  }
  request.ask = Ask::Read;
  request.bytes.resize(kBlockHeaderSize);
  PutBlockHeader(request.bytes.data(), cmd::kReadBlock, site_.lengths[round_]);
  return request;
}

void SeekProbe::Answered(const unsigned char *data, std::size_t length) {
  if (decided_) return;
  ++requests_;
  if (!addressSet_) {
    // Any answer but the one CR refuses the address.
    if (length == 1 && data[0] == cmd::kCR) {
      addressSet_ = true;
    } else {
      Decide(SeekUse::Refused);
    }
    return;
  }
  const unsigned asked = site_.lengths[round_];
  const auto fits = [&](const std::vector<unsigned char> &known) {
    return length == asked && std::equal(data, data + length, known.begin());
  };
  if (fits(atAddress_)) {
    pointerKnown_ = true;
    pointer_ = site_.address + asked;
    Decide(SeekUse::Used);
  } else if (fits(atZero_)) {
    pointerKnown_ = true;
    pointer_ = asked;
    Decide(SeekUse::Ignored);
  } else {
    Decide(SeekUse::Unproven);
  }
}

void SeekProbe::Unanswered() {
  if (decided_) return;
  ++requests_;
  if (!addressSet_) {
    if (++setAddressSends_ >= kSetAddressSends) Decide(SeekUse::Refused);
    return;
  }
  // The read may have moved the pointer: the next round sets it again, and
  // reads another length, since the lost one's reply may still come.
  if (++round_ >= site_.lengths.size()) {
    Decide(SeekUse::Unproven);
    return;
  }
  addressSet_ = false;
  setAddressSends_ = 0;
}

bool SeekProbe::PointerKnown(std::size_t *at) const {
  if (pointerKnown_) *at = pointer_;
  return pointerKnown_;
}

void SeekProbe::Decide(SeekUse verdict) {
  decided_ = true;
  verdict_ = verdict;
}

}  // namespace pelk
