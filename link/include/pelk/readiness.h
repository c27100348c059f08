// One wait over several sockets at once (UDP, ICMP, packet sockets), with a
// time limit: the station's loop waits on every slot's sockets in one call,
// and the diagnostics wait on their ICMP socket through it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelk {

// A socket as the system knows it: a file descriptor on Linux, a SOCKET on
// Windows (both fit; the invalid one is -1 on both). On Linux any descriptor
// may be waited on (the station's console waits on its terminal); on
// Windows only sockets.
using NativeSocket = std::intptr_t;
constexpr NativeSocket kNoSocket = -1;

enum class WaitStatus {
  Ready,        // at least one socket is readable
  TimedOut,     // the time limit passed with none readable
  Interrupted,  // a signal ended the wait early (Linux)
  Failed,       // the system refused the wait; see WaitResult::error
};

struct WaitResult {
  WaitStatus status = WaitStatus::TimedOut;
  // The system's own code (errno; WSAGetLastError() on Windows) when the wait
  // was interrupted or failed, else 0.
  int error = 0;
};

// Waits at most timeoutMs (negative counts as 0: the wait never blocks for
// good) until one of sockets[0..count) is readable. readable[i] (an array of
// count) tells which are, on every status (all false unless Ready). Entries
// equal to kNoSocket are skipped and never readable; with no socket to watch
// the call only sleeps out its time limit.
WaitResult WaitReadable(const NativeSocket *sockets, std::size_t count, int timeoutMs, bool *readable);

// The same over a list; *readable is resized to sockets.size().
WaitResult WaitReadable(const std::vector<NativeSocket> &sockets, int timeoutMs, std::vector<bool> *readable);

}  // namespace pelk
