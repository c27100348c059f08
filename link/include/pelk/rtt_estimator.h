// What one kind of exchange (reads, writes, control commands) has shown of
// the round trip, and how long to wait for its next reply.
//
// - RFC 6298: smoothed round trip and its variance, Karn's rule (the caller
//   gives no sample from an exchange that was sent again), doubling backoff.
// - RFC 4015 (Eifel response): a reply that came after its wait had ended
//   shows the timeout was spurious; the estimate is raised to that delay at
//   once, so the same delay does not time out again.
// - The slowest reply of the kind is remembered. An exchange whose timeout
//   is costly waits at least that long (PatientWaitMs), so a slow spot that
//   repeats is waited for from its second occurrence on. It is forgotten
//   slowly: halved with every 32 replies in a row that came in well under
//   half of it, so one hiccup does not lengthen the rest of the run.
#pragma once

namespace pelk {

class RttEstimator {
 public:
  struct Limits {
    int initialMs = 200;  // before the first sample
    int minMs = 2;        // floor once samples exist: the clock steps by 1 ms, so at least 1 ms
    int maxMs = 2000;     // ceiling
  };

  RttEstimator();
  explicit RttEstimator(Limits limits);

  // The wait for the next request, backoff included.
  int WaitMs() const;
  // The wait when a timeout costs about `recoveryMs` (a rewind and a read
  // forward): never shorter than that, nor than the slowest reply seen.
  int PatientWaitMs(double recoveryMs) const;

  // A reply to a request that was sent once, after rttMs.
  void Sample(double rttMs);
  // A reply that came rttMs after a send whose wait had already ended.
  void Spurious(double rttMs);
  // A reply that came rttMs after a send whose wait had ended, but whose
  // lateness cost nothing (a late read is still used where it read): only
  // the patient wait remembers it.
  void Late(double rttMs);
  // A wait that ended without a reply: the next one is twice as long.
  void Timeout();
  // A reply of this kind came (with or without a sample): the backoff ends.
  void Answered();

  bool HasSample() const { return hasSample_; }
  double SmoothedMs() const { return srtt_; }
  double VarianceMs() const { return rttvar_; }
  double SlowestMs() const { return slowest_; }

 private:
  int Clamp(double ms, int floorMs) const;
  void Slow(double rttMs);

  Limits limits_;
  bool hasSample_ = false;
  double srtt_ = 0;
  double rttvar_ = 0;
  double slowest_ = 0;
  int fastInARow_ = 0;  // replies since the last that came near the slowest
  int backoff_ = 0;  // doublings since the last reply
};

}  // namespace pelk
