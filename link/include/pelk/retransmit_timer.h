// The wait for a reply, adapted to the measured round trip as TCP's
// retransmission timer is: smoothed round trip and its variance, Karn's rule
// (no sample from an exchange that was sent again), exponential backoff, a
// floor and a ceiling.
#pragma once

namespace pelk {

class RetransmitTimer {
 public:
  struct Limits {
    int initialMs = 200;  // before the first sample
    int minMs = 20;       // floor
    int maxMs = 1000;     // ceiling
  };

  RetransmitTimer();
  explicit RetransmitTimer(Limits limits);

  // The wait for the next request, backoff included.
  int TimeoutMs() const;
  // The wait without backoff: what the round trip alone asks for.
  int BaseTimeoutMs() const;
  // A reply to a request that was sent once, after rttMs. The caller keeps
  // Karn's rule: an exchange that was sent again gives no sample.
  void OnSample(double rttMs);
  // A wait that ended without a reply: the next one is twice as long.
  void OnTimeout();
  // A reply arrived: the backoff ends.
  void OnReply();

  bool HasSample() const { return hasSample_; }
  double SmoothedMs() const { return srtt_; }
  double VarianceMs() const { return rttvar_; }

 private:
  int Clamp(double ms) const;

  Limits limits_;
  bool hasSample_ = false;
  double srtt_ = 0;
  double rttvar_ = 0;
  double rto_;       // before backoff
  int backoff_ = 0;  // doublings since the last reply
};

}  // namespace pelk
