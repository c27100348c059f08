// The session's erase and write: 'e', then from an answered 'A' the image's
// blocks in order. A block whose reply is lost may or may not have been
// written: after a gap in which its late reply may still come, the step
// rewinds, reads forward to it and writes it again (the same bytes twice
// change nothing on NOR flash). A difference the verify finds costs an
// erase round, up to the policy's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelk::session {

class Core;

class WriteStep {
 public:
  explicit WriteStep(Core &core) : core_(core) {}

  void StartErase(std::int64_t nowMs);
  void StartWrite(std::int64_t nowMs);
  // The block at the pointer, or the verify once the image is written.
  void SendBlock(std::int64_t nowMs);
  void Resume(std::int64_t nowMs);
  // A resume's rewind to 0 and read forward to the block.
  void Walk(std::int64_t nowMs);
  // The next block follows an 'A' with no read between: a quiet period first.
  void QuietBeforeBlock() { quietBeforeBlock_ = true; }
  void OnAnswered(std::int64_t nowMs);
  void OnTimeout(std::int64_t nowMs);
  // The block's late reply came after its wait: no resume after all.
  void OnLateAnswer() { resuming_ = false; }
  // A 1-byte reply more than the requests asked for: a copy of a reply, or
  // the reply to a request that reached the device twice. A 'B' that did
  // wrote its block again a block further, which only an erase undoes.
  void OnExtraReply();
  // This round's writes saw such a reply: its difference may be a block
  // written twice rather than the flash's.
  bool RoundSawExtraReply() const { return extraReply_; }
  // The device may have read unseen while the block was under way (a read
  // that reached it twice): the block may stand elsewhere, and its reply
  // does not advance to the next; it is written again after a read
  // forward. An 'A' answered since makes it harmless.
  void BlockUnplaced() { unplaced_ = true; }
  void Rewound() { unplaced_ = false; }

  std::size_t BlockAddress() const;
  int BlockSends() const { return blockSends_; }
  // Reading forward to the block after a lost reply.
  bool Resuming() const { return resuming_; }
  bool EraseSent() const { return eraseSent_; }
  int EraseRound() const { return eraseRound_; }

 private:
  Core &core_;
  std::size_t block_ = 0;  // the block being written
  int blockSends_ = 0;     // sends of that block, resumes included
  int eraseRound_ = 0;
  bool eraseSent_ = false;
  bool resuming_ = false;
  bool quietBeforeBlock_ = false;  // a stale 1-byte reply may precede the next block's
  bool extraReply_ = false;        // in this round's writes
  bool unplaced_ = false;          // the block under way may have gone elsewhere
};

}  // namespace pelk::session
