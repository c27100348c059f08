#include "pelk/read_window.h"

#include <algorithm>

namespace pelk {

namespace {

// Lost ids kept to tell a late answer from an unknown one.
constexpr std::size_t kLostRemembered = 64;

// Answers in a row that prove a size: one lucky timing is no proof.
constexpr unsigned kWholeInARow = 3;

// Loss episodes begun at a size never answered whole that make it a limit.
constexpr unsigned kEpisodesAtALimit = 2;

}  // namespace

ReadWindow::ReadWindow(unsigned blockSize) : ReadWindow(blockSize, Settings{}) {}

ReadWindow::ReadWindow(unsigned blockSize, Settings settings)
    : blockSize_(blockSize), settings_(settings) {
  settings_.ceiling = std::max(settings_.ceiling, 1u);
  settings_.initial = std::clamp(settings_.initial, 1u, settings_.ceiling);
  settings_.lossOrder = std::max(settings_.lossOrder, 1u);
  lossOrder_ = settings_.lossOrder;
  window_ = settings_.initial;
  threshold_ = settings_.ceiling;  // slow start until the first loss
  limit_ = settings_.ceiling;
  episodesAt_.assign(settings_.ceiling + 1, 0);
  wholeInARow_.assign(settings_.ceiling + 1, 0);
  counts_.largest = window_;
}

bool ReadWindow::CanSend(bool reachesEnd) const {
  if (!flight_.empty() && flight_.back().alone) return false;
  if (reachesEnd) return flight_.empty();
  return flight_.size() < window_;
}

bool ReadWindow::LengthFree(unsigned length, const std::vector<unsigned> &held) const {
  if (length < 1 || length > blockSize_) return false;
  const auto same = [length](unsigned other) { return other == length; };
  if (std::any_of(held.begin(), held.end(), same)) return false;
  return std::none_of(flight_.begin(), flight_.end(),
                      [length](const Read &read) { return read.length == length; });
}

unsigned ReadWindow::NextLength(unsigned maxLength, const std::vector<unsigned> &held) const {
  const unsigned longest = std::min(maxLength, blockSize_);
  const unsigned shortest = longest == 1 ? 1 : 2;
  for (unsigned length = longest; length >= shortest; --length) {
    if (LengthFree(length, held)) return length;
  }
  return 0;
}

void ReadWindow::Sent(std::uint64_t id, unsigned length, bool reachesEnd) {
  const std::uint64_t order = ++sends_;
  const std::uint64_t oldest = flight_.empty() ? order : flight_.front().order;
  if (!sending_ || bursts_.empty()) bursts_.push_back({order, 0, 0, false});
  sending_ = true;
  ++bursts_.back().size;
  flight_.push_back({id, length, order, reachesEnd, oldest, static_cast<unsigned>(flight_.size() + 1),
                     bursts_.back().first});
}

std::vector<std::uint64_t> ReadWindow::Answered(std::uint64_t id) {
  const auto it = std::find_if(flight_.begin(), flight_.end(),
                               [id](const Read &read) { return read.id == id; });
  std::vector<std::uint64_t> lost;
  if (it == flight_.end()) {
    const auto late = std::find_if(lost_.begin(), lost_.end(),
                                   [id](const LostRead &read) { return read.id == id; });
    if (late == lost_.end()) return lost;
    ++counts_.lateAnswers;
    // A read the device answered late was not dropped by a full queue:
    // what looked like its limit was the delay's.
    limit_ = settings_.ceiling;
    // Overtaken by the replies up to the latest answered: a threshold one
    // above that distance would have waited for it.
    if (late->order < highestAnswered_) {
      const std::uint64_t overtaken = highestAnswered_ - late->order;
      lossOrder_ = static_cast<unsigned>(
          std::clamp<std::uint64_t>(overtaken + 1, lossOrder_, std::max(settings_.ceiling, lossOrder_)));
    }
    lost_.erase(late);
    return lost;
  }
  sending_ = false;
  const bool full = flight_.size() >= window_;
  const Read answered = *it;
  BurstAnswered(answered.burst);
  highestAnswered_ = std::max(highestAnswered_, answered.order);
  // Everything sent far enough before the answered read, oldest first.
  std::uint64_t lastLost = 0;
  Read lastLostRead;
  std::deque<Read> kept;
  for (const Read &read : flight_) {
    if (read.id == id) continue;
    if (read.order + lossOrder_ <= answered.order) {
      lost.push_back(read.id);
      Lost(read);
      ++counts_.lostByOrder;
      lastLost = read.order;
      lastLostRead = read;
    } else {
      kept.push_back(read);
    }
  }
  flight_ = std::move(kept);
  // Every read in flight with it was answered: the device took that many.
  const bool earlierOpen = std::any_of(flight_.begin(), flight_.end(),
                                       [&](const Read &read) { return read.order < answered.order; });
  if (lastLost == 0 && !earlierOpen && !LostSince(answered.oldestAtSend)) {
    Whole(answered.inFlightAtSend);
  }
  if (lastLost != 0) {
    Reduce(lastLostRead);
  } else if (full && answered.order > episodeUntil_) {
    Grow();
  }
  return lost;
}

void ReadWindow::TimedOut(std::uint64_t id) {
  sending_ = false;
  const auto it = std::find_if(flight_.begin(), flight_.end(),
                               [id](const Read &read) { return read.id == id; });
  if (it == flight_.end()) return;
  const Read read = *it;
  flight_.erase(it);
  Lost(read);
  ++counts_.lostByTimer;
  Reduce(read);
}

void ReadWindow::Reset() {
  flight_.clear();
  // The bursts in flight are never answered whole now.
  bursts_.clear();
  sending_ = false;
}

ReadWindow::Burst *ReadWindow::BurstOf(std::uint64_t first) {
  const auto it = std::find_if(bursts_.begin(), bursts_.end(), [first](const Burst &b) { return b.first == first; });
  return it == bursts_.end() ? nullptr : &*it;
}

void ReadWindow::BurstAnswered(std::uint64_t first) {
  Burst *burst = BurstOf(first);
  if (burst == nullptr) return;
  if (++burst->answered >= burst->size && !burst->spoiled) {
    burstProven_ = std::max(burstProven_, burst->size);
  }
  // Bursts wholly answered or lost are done with.
  while (!bursts_.empty() && (bursts_.front().answered >= bursts_.front().size || bursts_.front().spoiled) &&
         !(sending_ && bursts_.size() == 1)) {
    bursts_.pop_front();
  }
}

void ReadWindow::SetFloor(unsigned floor) {
  floor_ = std::clamp(floor, 1u, settings_.ceiling);
  window_ = std::max(window_, std::min(floor_, limit_));
}

void ReadWindow::Whole(unsigned inFlight) {
  // A size is proven by as many answers in a row, each sent with at least
  // that many in flight: one lucky timing is no proof.
  for (unsigned size = 1; size < wholeInARow_.size(); ++size) {
    if (size > inFlight) {
      wholeInARow_[size] = 0;
    } else if (++wholeInARow_[size] >= std::min(size, kWholeInARow)) {
      proven_ = std::max(proven_, size);
    }
  }
}

void ReadWindow::Lost(const Read &read) {
  std::fill(wholeInARow_.begin(), wholeInARow_.end(), 0u);
  if (Burst *burst = BurstOf(read.burst)) burst->spoiled = true;
  lost_.push_back({read.id, read.order});
  if (lost_.size() > kLostRemembered) lost_.pop_front();
}

void ReadWindow::Reduce(const Read &lost) {
  const std::uint64_t lostOrder = lost.order;
  // A read sent before the last reduction was in flight when it was made:
  // the same episode, already paid for.
  if (lostOrder <= episodeUntil_) return;
  episodeUntil_ = sends_;
  // Twice at a size never answered whole, and no reply ever late: the
  // device's limit, not chance. Not at the size the window starts at, which
  // a receive queue of one holds: at 10 % loss each way random loss often
  // began two episodes there before two answers proved it, and held every
  // walk of the run to one read at a time.
  if (counts_.lateAnswers == 0 && window_ > proven_ && window_ > settings_.initial &&
      window_ < episodesAt_.size() && ++episodesAt_[window_] >= kEpisodesAtALimit) {
    limit_ = std::min(limit_, std::max(window_ - 1, 1u));
  }
  // A window no wider than a burst the device once took whole (that many
  // reads sent back to back, every one answered) was not too many for its
  // queue: a loss there was chance, as on a lossy link, and the window,
  // halved, goes back to that size in slow start, within a round trip,
  // rather than by one a window (RFC 6582's and RFC 9002's recovery, with
  // a threshold the device has shown). Reads paced by answers prove no
  // burst: a slow device takes many so and drops a burst of a few.
  const Burst *burst = BurstOf(lost.burst);
  const bool chance =
      settings_.chanceRecovery && window_ <= proven_ && burst != nullptr && burst->size <= burstProven_;
  window_ = std::min(std::max(window_ / 2, counts_.lateAnswers == 0 ? floor_ : 1u), limit_);
  threshold_ = chance ? std::max(window_, std::min(proven_, limit_)) : window_;
  avoidanceCredit_ = 0;
  ++counts_.reductions;
}

bool ReadWindow::LostSince(std::uint64_t order) const {
  return std::any_of(lost_.begin(), lost_.end(), [order](const LostRead &read) { return read.order >= order; });
}

void ReadWindow::Grow() {
  if (window_ >= limit_) return;
  if (window_ < threshold_) {
    ++window_;
  } else if (++avoidanceCredit_ >= window_) {
    avoidanceCredit_ = 0;
    ++window_;
  }
  counts_.largest = std::max(counts_.largest, window_);
}

}  // namespace pelk
