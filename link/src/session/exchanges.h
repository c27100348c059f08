// The session's control of one exchange at a time: a request goes out
// (after a quiet period or a copy guard when one is due), is awaited by its
// reply timer, sent again after a resend gap until its attempts run out, and
// each datagram is acted on as the ledger attributes it. The steps say what
// an answered exchange leads to (Core::OnAnswered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelk/request_ledger.h"
#include "pelk/rtt_estimator.h"
#include "pelk/session_timers.h"

namespace pelk::session {

// The exchange in flight, or about to go out after a gap.
// SeekAddress and SeekRead: the seek probe's 'A' with an address and its read.
enum class Exchange { None, Find, Programming, BlockSize, Erase, Rewind, Write, Read, Restart, SeekAddress, SeekRead };

RequestKind KindOf(Exchange exchange);
Exchange ExchangeOf(RequestKind kind);

class Core;

class Exchanges {
 public:
  explicit Exchanges(Core &core) : core_(core) {}

  // A new exchange: `request` goes out now or after the gap that is due.
  void Begin(Exchange exchange, std::vector<unsigned char> request, std::int64_t nowMs);
  // 'Q' after the reboot: its request is set, it goes out when the pause ends.
  void Prepare(Exchange exchange, std::vector<unsigned char> request);
  void Transmit(std::int64_t nowMs);
  void Send(std::uint16_t port, std::vector<unsigned char> bytes);

  void OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnGapEnd(Timer gap, std::int64_t nowMs);
  void OnTimeout(std::int64_t nowMs);

  Exchange Current() const { return exchange_; }
  void Clear() { exchange_ = Exchange::None; }
  // A read is next, once a length is free.
  void AwaitRead() {
    exchange_ = Exchange::Read;
    request_.clear();
  }
  // Write: a block's resend waits for its resume (nothing to send meanwhile).
  void DropRequest() { request_.clear(); }
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  void RebootSent(std::int64_t nowMs) { rebootSentMs_ = nowMs; }
  // The text of a run's end after the exchange's attempts.
  std::string Exhausted() const;

 private:
  RttEstimator *EstimatorOf(Exchange exchange);
  int WaitFor(Exchange exchange) const;
  // The current request's reply came: the round trip is learned (Karn's
  // rule), then the step goes on.
  void OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnLateReply(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnStranger(const Attributed &attributed, const unsigned char *data, std::size_t length);
  // The restart's wait ended: 'E' again, or the run ends unconfirmed.
  void OnRestartTimeout(std::int64_t nowMs);

  Core &core_;
  Exchange exchange_ = Exchange::None;
  std::vector<unsigned char> request_;  // empty: a read waiting for a free length
  int sends_ = 0;                       // of the request in flight
  std::int64_t sentMs_ = 0;
  std::int64_t firstSentMs_ = 0;        // the exchange's first send (Write: the block's)
  std::string misfit_;                  // the last reply that did not fit, shown in errors
  bool dirty_ = false;                  // a stale reply may still be on its way
  std::int64_t rebootSentMs_ = 0;
};

}  // namespace pelk::session
