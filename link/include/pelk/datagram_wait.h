// The wait for one reply datagram from one sender, under a per-program
// policy. The boot-loader link and the window's SNMP queries wait this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pelk/clock.h"
#include "pelk/udp_socket.h"

namespace pelk {

// How a program waits. A wait is `polls` slots of `pollIntervalMs`; a reply
// is taken the moment it arrives, and only a slot that ends without one is a
// failed poll.
struct WaitPolicy {
  int polls = 30;
  int pollIntervalMs = 50;
  int rebootPauseMs = 500;
  // After the last poll: true returns the last receive's result (-1, or 0 for
  // an empty datagram), false returns 0.
  bool returnsLastReceive = true;
  // Runs at the start of every pause step (windowed: pending events).
  std::function<void()> processEvents;
  // Runs after failed poll k (1-based) has waited out its slot (console marks).
  std::function<void(int k)> afterFailedPoll;
};

// 30 polls 50 ms apart, a mark after the 1st, 11th and 21st failed poll,
// 500 ms after the reboot request.
WaitPolicy ConsoleWaitPolicy(std::function<void()> progressMark);
// 100 polls 10 ms apart with events processed between them, 1 s after reboot.
WaitPolicy WindowedWaitPolicy(std::function<void()> processEvents);

// Clears the buffer and waits for the first datagram of at least one byte
// from `from` (network byte order); it lies in the buffer, and its length is
// returned. Datagrams from anyone else, and empty ones, are wiped and do not
// end the wait. Without a reply the result follows returnsLastReceive.
int WaitForDatagram(UdpSocket &socket, std::uint32_t from, unsigned char *buffer, std::size_t capacity,
                    const WaitPolicy &policy, Clock &clock);

}  // namespace pelk
