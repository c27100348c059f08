#include "pelk/owed_replies.h"

#include <algorithm>

namespace pelk {

void OwedReplies::Sent(std::int64_t nowMs, bool block, std::size_t blockAt) {
  sends_.push_back({nowMs, block, blockAt});
}

void OwedReplies::CurrentAnswered() {
  if (!sends_.empty()) sends_.pop_back();
}

bool OwedReplies::TakeLate(std::int64_t nowMs, bool learn, Send *owed) {
  if (sends_.empty()) return false;
  *owed = sends_.front();
  sends_.pop_front();
  if (owed->block && learn) overtakenBlockMs_ = std::max(overtakenBlockMs_, nowMs - owed->sentMs);
  return true;
}

void OwedReplies::Forget(std::int64_t beforeMs) {
  while (!sends_.empty() && sends_.front().sentMs < beforeMs) sends_.pop_front();
}

bool OwedReplies::EarlierBlockOwed(std::int64_t beforeMs, std::size_t blockAt, std::int64_t windowMs,
                                   std::int64_t nowMs) const {
  if (windowMs <= 0) return false;
  return std::any_of(sends_.begin(), sends_.end(), [&](const Send &s) {
    return s.block && s.blockAt != blockAt && s.sentMs < beforeMs && s.sentMs + windowMs > nowMs;
  });
}

}  // namespace pelk
