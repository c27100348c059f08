// How long the session waits, in one place (its wait policy): the three
// kinds' round-trip estimates (control commands, writes, reads; each
// forgets its slowest reply by halves) and every wait drawn from them: the
// reply's, the console's 1.5 s floor, the gaps before a request (quiet,
// copy guard, resend, resume), how long a read length is held, when a send
// owes nothing and when a silent device is given up on, and the data
// step's backstop. A slow write does not lengthen the reads' wait, and a
// fast read does not shorten the writes'. What a timeout costs decides the
// wait: a read the pass can place is cheap to lose; a lost block reply, or
// a lost read past the bytes known, costs a rewind and a read forward. A
// read forward keeps the read window's reads in flight, so it takes about a
// window's share of one round trip per block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk/rtt_estimator.h"

namespace pelk {

class ExchangeWaits {
 public:
  ExchangeWaits(RttEstimator::Limits limits, int eraseWaitMs);

  RttEstimator &Control() { return control_; }
  RttEstimator &Writes() { return writes_; }
  RttEstimator &Reads() { return reads_; }
  const RttEstimator &Writes() const { return writes_; }

  int ControlMs() const { return control_.WaitMs(); }
  int CeilingMs() const { return limits_.maxMs; }
  // A hold or a guard over a delay seen: a margin over it.
  static std::int64_t WithMargin(std::int64_t ms);

  // The last send of an exchange first sent at `firstSentMs` waits at least
  // until the exchange has waited the console's 1.5 s in all (but no longer
  // than the ceiling, which a caller may set lower on purpose).
  std::int64_t LastSendWaitMs(std::int64_t waitMs, std::int64_t firstSentMs, std::int64_t nowMs) const;
  // A restart's CR is the last the boot-loader says: the device restarts
  // after sending it, so after a lost CR no resend of 'E' is answered, and
  // a resend helps only a lost request. A resend goes as soon as a wait
  // ends, and waits no longer than until the console's 1.5 s since the
  // first send have passed (`RestartOver`); the first waits its own wait.
  static std::int64_t RestartResendWaitMs(std::int64_t waitMs, std::int64_t firstSentMs, std::int64_t nowMs);
  static bool RestartOver(std::int64_t firstSentMs, std::int64_t nowMs);
  // Before a CR-answered request after a stale reply may have been sent.
  int QuietMs() const { return control_.WaitMs(); }
  // After a request's wait ended, before it goes again: twice the wait, as
  // a device busy with a page commit answers late but does answer, and the
  // sends span about 2 s.
  std::int64_t ResendGapMs() const { return 2 * static_cast<std::int64_t>(control_.WaitMs()); }
  // After a block's wait ended, before the rewind that resumes it.
  int ResumeGapMs() const { return control_.WaitMs(); }
  // How long after the last 1-byte reply a 1-byte request waits once
  // copies were seen (the longest copy's delay, `copyDelayMs`) or a
  // difference may have come of one (`differenceGuardMs`).
  static std::int64_t CopyGuardMs(bool copiesSeen, std::int64_t copyDelayMs, std::int64_t differenceGuardMs);
  // How long an answered read's length stays taken for copies of its reply.
  static std::int64_t CopyHoldMs(bool copiesSeen, std::int64_t copyDelayMs);
  // After a difference, the next round guards its 1-byte requests this
  // long even without a copy measured: a copy may have caused it.
  std::int64_t DifferenceGuardMs() const;
  // A send whose reply has not come within this owes none; a device whose
  // replies stop this long is given up on (after its attempts), and a step
  // that gained nothing this long fails (after its rewinds).
  std::int64_t GiveUpAfterMs() const { return 2 * static_cast<std::int64_t>(limits_.maxMs); }
  // A data step's backstop: `baseMs` plus a share of the patient waits per
  // block.
  std::int64_t StepLimitMs(int baseMs, std::size_t blocks) const;
  // The erase's reply, a wait of its own that says nothing of the round
  // trip: the first send waits the console's 1.5 s (a lost 'e' is the
  // costliest wait of a run, and the console's devices erase within it),
  // a resend the policy's erase wait (a slower device still answers).
  int EraseMs(int sends) const;
  // A block written at `address`: a timeout costs a rewind and a read
  // forward, which keeps `walkWindow` reads in flight (the read window's
  // size; 1 when reads go one at a time).
  int WriteMs(std::size_t address, unsigned blockSize, unsigned walkWindow) const;
  // A read; at the read-back's frontier (past the bytes known, the highest
  // place `highest`) a timeout costs a rewind.
  int ReadMs(bool frontier, std::size_t highest, unsigned blockSize) const;
  // A read that goes alone so that no later reply overtakes its own: at
  // least the slowest read reply seen, with a margin.
  int UnovertakenReadMs() const { return reads_.PatientWaitMs(0); }
  // How long a read's length stays taken: an answered one while a copy of
  // its reply may still come (at least `copyHoldMs`), a timed-out one while
  // its late reply may: up to the ceiling once a reply came late
  // (`lateSeen`), a few slowest reads until then.
  std::int64_t ReadHoldMs(bool answered, std::int64_t copyHoldMs, bool lateSeen) const;
  // The longest patient wait of the data kinds: a data step's backstop
  // grows by a share of it per block.
  double DataWaitMs() const;

 private:
  // A rewind and a read forward to `address`, `walkWindow` reads in flight.
  double RecoveryMs(std::size_t address, unsigned blockSize, unsigned walkWindow) const;

  RttEstimator::Limits limits_;
  int eraseWaitMs_;
  RttEstimator control_;
  RttEstimator writes_;
  RttEstimator reads_;
};

}  // namespace pelk
