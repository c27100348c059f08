// The session's read passes: the read-back of the old flash (every byte
// read twice alike before it is backed up), the verify (every image byte
// proved by a reply placed at exactly one address) and the read forward
// that resumes a write. Each pass starts at an answered 'A' and reads
// toward where it must end; a lost reply forks the pointer, a doubt makes a
// mismatch no proof, and a pass that gains nothing is a stall.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelk/read_pass.h"
#include "pelk/read_window.h"
#include "pelk/request_ledger.h"

namespace pelk::session {

class Core;

class ReadSteps {
 public:
  explicit ReadSteps(Core &core) : core_(core) {}

  void StartReadBack(std::int64_t nowMs);
  void StartVerify(std::int64_t nowMs);
  // The write's pass: its reads resume a block whose reply was lost.
  void StartWalk(std::int64_t nowMs);
  void DropPass() { pass_.reset(); }

  // 'A' 00 00; every 'A' goes out through SetAddress, and its CR moves the
  // pointer model (OnRewound).
  void Rewind(std::int64_t nowMs) { SetAddress(0, nowMs); }
  void SetAddress(std::size_t address, std::int64_t nowMs);
  void OnRewound(std::int64_t nowMs);
  // The next read of the pass, or what follows its end.
  void Next(std::int64_t nowMs);

  void OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnLate(const ReadRequest &read, const unsigned char *data, std::int64_t nowMs);
  void OnTimeout(std::int64_t nowMs);
  void OnFirstCopy();
  void Withdraw(const Attributed &attributed);
  // A read-sized datagram that may be the reply to a read that reached the
  // device twice (Attributed::mayHaveRead).
  void MayHaveRead(unsigned length);
  // A 1-byte reply that may be an 'A''s taken twice
  // (Attributed::mayHaveRewound): the pointer may stand where that 'A' set it.
  void MayHaveRewound();
  // A copy of an answered read's reply: it may be the reply to that read's
  // request taken twice (MayHaveRead) unless the bytes rule that out.
  void CopyOf(const Attributed &attributed, const unsigned char *data);
  // A 1-byte reply that may be a block's written twice
  // (Attributed::mayHaveWritten): the flash may have changed under the
  // verify, whose proofs start again.
  void MayHaveWritten(std::int64_t nowMs);
  // The step got further: the next rewind is no stall.
  void Gained() { gained_ = true; }
  void Reached(std::size_t done);

  // When the read in flight of `length` went out (`otherwise` if none has it).
  std::int64_t SentMsOf(std::size_t length, std::int64_t otherwise) const;
  const ReadWindow *Window() const { return window_.get(); }
  // How many reads the next pass keeps in flight: the window's size, or the
  // threshold it grows back to in slow start within a round trip or two
  // (after a loss the device's size showed was chance); 1 before any read
  // or once passes stalled.
  unsigned ReadsInFlight() const {
    if (window_ == nullptr || stopAndWait_) return 1;
    return std::max(window_->Window(), std::min(window_->Threshold(), window_->Limit()));
  }

  ReadPass *Pass() { return pass_.get(); }
  const ReadPass *Pass() const { return pass_.get(); }
  int WaitMs() const;
  std::int64_t HoldUntil(bool answered, std::int64_t nowMs) const;

  bool WantsBackup() const { return wantsBackup_; }
  void BackupTaken() { wantsBackup_ = false; }
  const std::vector<unsigned char> &ReadBackData() const { return readBack_; }
  void ForgetSuspicion() {
    suspectedDifference_ = -1;
    heldMisfits_ = 0;
  }

 private:
  // A verify pass from 0: after the verify hold when a copy of the last
  // 'e' or 'B' may still reach the device.
  void BeginVerifyPass(std::int64_t nowMs);
  // Once the run showed a sign that a datagram came twice: until when a
  // copy of the last 'e' or 'B' may still reach the device; -1 if none.
  std::int64_t ChangeCopiesUntilMs() const;
  // Did the verify pass begin before that, the sign coming only since?
  bool VerifiedBeforeChangeCopies() const;
  // The read-back's end: true once its last block is known and confirmed;
  // otherwise *readEnd is where the pass must read to.
  bool ReadBackEnded(std::size_t *readEnd);
  // Where the first all-0xFF block collected starts (kNowhere if none).
  std::size_t FirstErasedBlock() const;
  void OnRead(const ReadPass::Result &result, bool current, std::int64_t nowMs);
  // A new pass, or an 'A': the window forgets the reads in flight.
  void NewWindow();
  // May a read of `length` go out behind those in flight, toward `end`?
  bool MayFollow(unsigned length, std::size_t end, std::int64_t nowMs) const;
  // Replies are due: the outstanding read's wait runs.
  void AwaitReplies(std::int64_t nowMs);

  Core &core_;
  std::unique_ptr<ReadPass> pass_;  // the current step's reads
  std::unique_ptr<ReadWindow> window_;  // how many reads may be in flight: what the device showed, run-long
  long suspectedDifference_ = -1;   // a difference seen once, read again to be sure
  std::size_t heldMisfitAt_ = 0;    // where held-back replies did not fit, pass after pass
  int heldMisfits_ = 0;
  int silentReads_ = 0;  // read requests in a row without a reply
  std::int64_t lastReadReplyMs_ = 0;
  int stalls_ = 0;       // rewinds in a row that gained nothing
  bool stopAndWait_ = false;  // passes stalled: this one reads one at a time, patiently
  bool gained_ = false;  // the step got further since the last rewind
  bool lossAtOnce_ = true;  // the pass before this one gained: a loss past the bytes known rewinds at once
  std::int64_t lastGainMs_ = 0;
  std::size_t best_ = 0;  // the most bytes proved or collected in this step
  std::vector<unsigned char> readBack_;
  bool wantsBackup_ = false;
  std::size_t addressAsked_ = 0;  // by the last 'A'
  std::int64_t addressSentMs_ = -1;  // when the last 'A' went out
  std::size_t passEnd_ = 0;       // where the reads in flight were planned to end
  bool readTwice_ = false;        // a read may have been taken twice in this run
  std::int64_t verifyPassFromMs_ = 0;  // when the verify pass's reads began (after its hold)
};

}  // namespace pelk::session
