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

  explicit RetransmitTimer(Limits limits = {});

  // The wait for the next request, backoff included.
  int TimeoutMs() const;
  // A reply to a request that was sent once, after rttMs.
  void OnSample(double rttMs);
  // A wait that ended without a reply: the next one is twice as long.
  void OnTimeout();
  // A reply arrived: the backoff ends.
  void OnReply();

 private:
  Limits limits_;
};

}  // namespace pelk
