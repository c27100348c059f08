// The session's 'A' with an address. Once per flash, where known bytes tell
// the kinds of device apart, the seek probe (pelk/seek_probe.h) finds out
// with reads only whether the device's 'A' takes its address: after the
// backup, on the old flash read back, or without one at a resume, on what
// an earlier walk read back. On a device proven so, a lost block reply is
// resumed by 'A' at the block and the block again. Nothing else seeks: the
// read-back and the verify start at 'A' 00 00, and a difference after
// resumes at their blocks, or such an 'A' left unanswered, ends the seeking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelk/request_ledger.h"
#include "pelk/seek_probe.h"

namespace pelk::session {

class Core;

class SeekStep {
 public:
  explicit SeekStep(Core &core);
  ~SeekStep();

  // The backup is saved: the probe on the old flash, then the erase.
  void AfterBackup(std::int64_t nowMs);
  // Write: a block's reply was lost. True when this resumes it (at the
  // block, or after the probe); false: walk as without.
  bool Resume(std::int64_t nowMs);
  // An 'A' was answered: true when it was a resume's at its block, whose
  // block now goes out.
  bool OnRewound(std::int64_t nowMs);
  // An 'A' went unanswered through its attempts: true when it was a
  // resume's at its block, which now walks instead.
  bool OnRewindExhausted(std::int64_t nowMs);
  // Write: a walk read back the image's bytes up to `end`.
  void Walked(std::size_t end);
  void NewRound();       // an erase: nothing of the last round is known
  void OnDifference();   // the verify found a difference

  // The probe's exchanges (SeekAddress, SeekRead).
  void OnAnswered(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnTimeout(std::int64_t nowMs);
  bool IsProbeRead(const ReadRequest &read) const;

  bool Seeks() const { return seeks_; }

 private:
  bool StartProbe(const std::vector<unsigned char> &known, std::int64_t nowMs);
  void Next(std::int64_t nowMs);
  void AfterProbe(std::int64_t nowMs);
  bool AtBlock(std::int64_t nowMs);
  void Stop(const std::string &why);

  Core &core_;
  std::unique_ptr<SeekProbe> probe_;
  std::vector<std::uint64_t> probeReads_;  // the ledger's ids of its reads
  bool seeks_ = false;          // proven: resumes set the block's address
  std::size_t walked_ = 0;      // image bytes this round's walks read back, from 0
  bool atBlock_ = false;        // the 'A' in flight is a resume's, at its block
  bool seekedThisRound_ = false;
};

}  // namespace pelk::session
