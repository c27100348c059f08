// The 1-byte-reply requests ('P', 'e', 'A', 'B', 'E') whose reply may still
// come, oldest first. Five commands answer the same CR and replies carry no
// number, but the device answers in order: a 1-byte reply that is not the
// current request's is the oldest owed send's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pelk {

class OwedReplies {
 public:
  struct Send {
    std::int64_t sentMs = 0;
    bool block = false;       // a 'B'
    std::size_t blockAt = 0;  // its address
  };

  void Sent(std::int64_t nowMs, bool block, std::size_t blockAt = 0);
  // The request in flight, the last one sent, was answered.
  void CurrentAnswered();
  // A 1-byte reply that was not the current one's: the oldest send's, if any
  // is owed. With `learn` (it cannot be a copy), a block's teaches how late
  // blocks' replies come.
  bool TakeLate(std::int64_t nowMs, bool learn, Send *owed);
  // Sends older than this owe nothing any more.
  void Forget(std::int64_t beforeMs);

  bool Any() const { return !sends_.empty(); }
  // Is another block than the one at `blockAt`, sent before `beforeMs`,
  // still owed a reply that may come until windowMs after its send? Then a
  // 1-byte reply now is its, not the current block's. (An earlier send of
  // the same block wrote the same bytes at the same place: either reply
  // says the block is written.)
  bool EarlierBlockOwed(std::int64_t beforeMs, std::size_t blockAt, std::int64_t windowMs,
                        std::int64_t nowMs) const;
  // The longest a block's reply came after later requests were answered.
  std::int64_t OvertakenBlockMs() const { return overtakenBlockMs_; }

 private:
  std::deque<Send> sends_;
  std::int64_t overtakenBlockMs_ = 0;
};

}  // namespace pelk
