#include "session/write_step.h"

#include <algorithm>
#include <vector>

#include "pelk/protocol.h"
#include "session/core.h"

namespace pelk::session {

std::size_t WriteStep::BlockAddress() const { return block_ * core_.blockSize; }

void WriteStep::StartErase(std::int64_t nowMs) {
  ++eraseRound_;
  core_.progress.eraseRounds = static_cast<unsigned>(eraseRound_);
  eraseSent_ = true;
  core_.seek.NewRound();
  extraReply_ = false;
  core_.reads.DropPass();
  core_.EnterStep(SessionStep::Erase, nowMs);
  core_.exchanges.Begin(Exchange::Erase, {cmd::kErase}, nowMs);
}

void WriteStep::StartWrite(std::int64_t nowMs) {
  core_.EnterStep(SessionStep::Write, nowMs);
  core_.reads.StartWalk(nowMs);
  block_ = 0;
  blockSends_ = 0;
  resuming_ = false;
  core_.reads.Rewind(nowMs);  // OnRewound writes the first block: the step is not resuming
}

void WriteStep::SendBlock(std::int64_t nowMs) {
  const std::vector<unsigned char> &image = core_.config.image;
  const std::size_t offset = BlockAddress();
  core_.progress.done = std::min(offset, image.size());
  resuming_ = false;
  if (offset >= image.size()) {
    core_.reads.StartVerify(nowMs);
    return;
  }
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(core_.blockSize, image.size() - offset));
  std::vector<unsigned char> frame(kBlockHeaderSize + count);
  PutBlockHeader(frame.data(), cmd::kWriteBlock, count);
  std::copy(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + count),
            frame.begin() + kBlockHeaderSize);
  // A block written again after a resume counts as sent again.
  if (++blockSends_ > 1) ++core_.progress.retransmissions;
  if (quietBeforeBlock_) {
    quietBeforeBlock_ = false;
    core_.exchanges.SetDirty(true);
  }
  core_.reads.Pass()->Pointer().Wrote();
  core_.exchanges.Begin(Exchange::Write, std::move(frame), nowMs);
}

void WriteStep::Resume(std::int64_t nowMs) {
  resuming_ = true;
  core_.reads.Gained();  // the resume itself is no stall: the attempts bound it
  // The gap just ended was the quiet period. With no read between the
  // rewind and the block, the block waits for a quiet period of its own:
  // a stale reply to the lost block may come right before the rewind's.
  core_.exchanges.SetDirty(false);
  if (core_.seek.Resume(nowMs)) return;  // at the block, or the probe first
  Walk(nowMs);
}

void WriteStep::Walk(std::int64_t nowMs) {
  quietBeforeBlock_ = block_ == 0;
  core_.reads.Rewind(nowMs);
}

void WriteStep::OnAnswered(std::int64_t nowMs) {
  if (unplaced_ && blockSends_ < core_.config.policy.attempts) {
    // Written again where the reads find its address; had it gone
    // elsewhere, the verify sees the difference and the round does not
    // count (a read twice is as odd as a block twice).
    unplaced_ = false;
    extraReply_ = true;
    core_.Note("the device read unseen while the block at " + Hex4(BlockAddress()) +
               " went out: rewinding to write it again");
    Resume(nowMs);
    return;
  }
  unplaced_ = false;
  ++block_;
  blockSends_ = 0;
  core_.reads.Gained();
  SendBlock(nowMs);
}

void WriteStep::OnExtraReply() {
  if (core_.step == SessionStep::Write) extraReply_ = true;
}

void WriteStep::OnTimeout(std::int64_t nowMs) {
  if (blockSends_ >= core_.config.policy.attempts) {
    core_.Fail(SessionStep::Write, "no answer to 'B' at " + Hex4(BlockAddress()), nowMs);
    return;
  }
  // The block may or may not have been written and the pointer may or may
  // not have moved: after a gap in which its late reply may still come,
  // rewind, read forward to it and write it again.
  core_.Note("no answer to the block at " + Hex4(BlockAddress()) + ": rewinding to resume");
  core_.exchanges.DropRequest();
  core_.ledger.WaitEnded();
  core_.timers.Arm(Timer::ResumeGap, nowMs + core_.waits.ResumeGapMs(), nowMs);
}

}  // namespace pelk::session
