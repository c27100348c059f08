// A scripted socket and a clock that only moves when someone waits, so wait
// policies can be checked poll by poll without real time passing.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pelk/clock.h"
#include "pelk/protocol.h"
#include "pelk/udp_socket.h"

namespace pelktest {

class FakeClock : public pelk::Clock {
 public:
  std::int64_t NowMs() override { return now; }
  void SleepMs(int ms) override { now += ms; }
  std::int64_t now = 1000;
};

struct Datagram {
  std::int64_t arrival;  // clock time at which it is there
  std::uint32_t from;
  std::string bytes;
};

class ScriptedSocket : public pelk::UdpSocket {
 public:
  // The clock is kept by reference and moved by WaitReadable, so it must outlive the socket and be
  // the one the tested code reads.
  explicit ScriptedSocket(FakeClock &clock) : clock_(clock) {}

  pelk::OpenResult Open(std::uint16_t) override { return {pelk::OpenStatus::Ok, 0}; }
  std::uint16_t LocalPort() const override { return 3000; }
  void SendTo(std::uint32_t, std::uint16_t port, const void *data, std::size_t len) override {
    sent.push_back({clock_.now, port, std::string(static_cast<const char *>(data), len)});
  }
  long Receive(void *buf, std::size_t capacity, pelk::Sender *from) override {
    ++receives;
    // Only the front datagram is looked at, so the inbox must be filled in arrival order; a later
    // one in front hides those behind it.
    if (inbox.empty() || inbox.front().arrival > clock_.now) return -1;
    Datagram d = inbox.front();
    inbox.pop_front();
    // As with a real datagram, what exceeds the capacity is lost: the whole datagram has already
    // been popped.
    const std::size_t n = d.bytes.size() < capacity ? d.bytes.size() : capacity;
    std::memcpy(buf, d.bytes.data(), n);
    if (from != nullptr) *from = {d.from, pelk::kBootloaderPort};
    return static_cast<long>(n);
  }
  bool WaitReadable(int timeoutMs) override {
    // At 1000 with a datagram due at 1030, a wait of 50 ends at 1030 and returns true; a wait of
    // 20 ends at 1020 and returns false.
    if (!inbox.empty() && inbox.front().arrival <= clock_.now + timeoutMs) {
      if (inbox.front().arrival > clock_.now) clock_.now = inbox.front().arrival;
      return true;
    }
    clock_.now += timeoutMs;
    return false;
  }
  void Close() override {}

  struct Sent {
    std::int64_t at;
    std::uint16_t port;
    std::string bytes;
  };
  std::deque<Datagram> inbox;
  std::vector<Sent> sent;
  int receives = 0;

 private:
  FakeClock &clock_;
};

}  // namespace pelktest
