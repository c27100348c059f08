// How long the session waits, in one place: the three kinds' round-trip
// estimates (control commands, writes, reads) and every wait drawn from
// them. A slow write does not lengthen the reads' wait, and a fast read
// does not shorten the writes'. What a timeout costs decides the wait: a
// read the pass can place is cheap to lose; a lost block reply, or a lost
// read past the bytes known, costs a rewind and a read forward.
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
  // The erase's reply: a wait of its own that says nothing of the round trip.
  int EraseMs() const { return eraseWaitMs_; }
  // A block written at `address`: a timeout costs a rewind and a read forward.
  int WriteMs(std::size_t address, unsigned blockSize) const;
  // A read; at the read-back's frontier (past the bytes known, the highest
  // place `highest`) a timeout costs a rewind.
  int ReadMs(bool frontier, std::size_t highest, unsigned blockSize) const;
  // How long a read's length stays taken: an answered one while a copy of
  // its reply may still come (at least `copyHoldMs`), a timed-out one while
  // its late reply may.
  std::int64_t ReadHoldMs(bool answered, std::int64_t copyHoldMs) const;
  // The longest patient wait of the data kinds: a data step's backstop
  // grows by a share of it per block.
  double DataWaitMs() const;

 private:
  // A rewind and a read forward to `address`.
  double RecoveryMs(std::size_t address, unsigned blockSize) const;

  RttEstimator::Limits limits_;
  int eraseWaitMs_;
  RttEstimator control_;
  RttEstimator writes_;
  RttEstimator reads_;
};

}  // namespace pelk
