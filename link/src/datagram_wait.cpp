#include "pelk/datagram_wait.h"

#include <cstring>
#include <utility>

namespace pelk {

WaitPolicy ConsoleWaitPolicy(std::function<void()> progressMark) {
  WaitPolicy policy;
  policy.polls = 30;
  policy.pollIntervalMs = 50;
  policy.rebootPauseMs = 500;
  policy.returnsLastReceive = true;
  if (progressMark) {
    policy.afterFailedPoll = [mark = std::move(progressMark)](int k) {
      if (k == 1 || k == 11 || k == 21) mark();
    };
  }
  return policy;
}

WaitPolicy WindowedWaitPolicy(std::function<void()> processEvents) {
  WaitPolicy policy;
  policy.polls = 100;
  policy.pollIntervalMs = 10;
  policy.rebootPauseMs = 1000;
  policy.returnsLastReceive = false;
  policy.processEvents = std::move(processEvents);
  return policy;
}

namespace {

// One non-waiting receive. Returns the datagram's length when one of at
// least one byte came from `from` (*accepted set); 0 for an empty datagram
// and -1 for nothing or another sender. Anything not taken is wiped, so the
// buffer only ever holds the reply.
long Poll(UdpSocket &socket, std::uint32_t from, unsigned char *buffer, std::size_t capacity, bool *accepted) {
  Sender sender;
  const long n = socket.Receive(buffer, capacity, &sender);
  if (n >= 1 && sender.addr == from) {
    *accepted = true;
    return n;
  }
  if (n >= 0) std::memset(buffer, 0, capacity);
  return n > 0 ? -1 : n;
}

}  // namespace

int WaitForDatagram(UdpSocket &socket, std::uint32_t from, unsigned char *buffer, std::size_t capacity,
                    const WaitPolicy &policy, Clock &clock) {
  std::memset(buffer, 0, capacity);
  long last = -1;
  bool accepted = false;
  const std::int64_t start = clock.NowMs();
  for (int k = 1; k <= policy.polls; ++k) {
    const std::int64_t slotEnd = start + static_cast<std::int64_t>(k) * policy.pollIntervalMs;
    last = Poll(socket, from, buffer, capacity, &accepted);
    if (accepted) return static_cast<int>(last);
    if (policy.processEvents) policy.processEvents();
    // Wait out the rest of the slot on the socket: a reply ends it at once,
    // foreign or empty datagrams neither end nor shorten it.
    for (;;) {
      std::int64_t now = clock.NowMs();
      if (now >= slotEnd) break;
      if (!socket.WaitReadable(static_cast<int>(slotEnd - now))) {
        now = clock.NowMs();
        if (now < slotEnd) clock.SleepMs(static_cast<int>(slotEnd - now));
        break;
      }
      const long n = Poll(socket, from, buffer, capacity, &accepted);
      if (accepted) return static_cast<int>(n);
      last = n;
    }
    if (policy.afterFailedPoll) policy.afterFailedPoll(k);
  }
  return policy.returnsLastReceive ? static_cast<int>(last) : 0;
}

}  // namespace pelk
