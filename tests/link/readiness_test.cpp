// The wait over several sockets, on real sockets at 127.0.0.1: which ones it
// reports, that it holds to its time limit, and that a datagram ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "peer_socket.h"
#include "pelk/readiness.h"
#include "pelk/udp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut toward zero: 99.9 ms reads as 99.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Entry i of handles belongs to entry i of open. The handles are copied once, in the constructor,
// so they match only while those sockets stay open.
struct Sockets {
  std::vector<std::unique_ptr<pelk::UdpSocket>> open;
  std::vector<pelk::NativeSocket> handles;
  pelk::test::PeerSocket sender{"127.0.0.1"};

  // Checks are EXPECT, not ASSERT: a fatal assertion returns from its function, which gtest cannot
  // do in a constructor.
  explicit Sockets(int count) {
    for (int i = 0; i < count; ++i) {
      open.push_back(pelk::MakeSystemUdpSocket());
      EXPECT_EQ(open.back()->Open(0).status, pelk::OpenStatus::Ok);
      handles.push_back(open.back()->Handle());
      EXPECT_NE(handles.back(), pelk::kNoSocket);
    }
  }
  void Send(int to) { sender.SendTo(open[static_cast<std::size_t>(to)]->LocalPort(), "x"); }
  // Reads until Receive gives a negative result. A result of 0 keeps the loop going, so an empty
  // datagram is taken off too.
  void Drain(int which) {
    char buffer[16];
    while (open[static_cast<std::size_t>(which)]->Receive(buffer, sizeof buffer, nullptr) >= 0) {
    }
  }
};

TEST(Readiness, ReportsExactlyTheSocketsThatHoldADatagram) {
  Sockets s(3);
  struct Case {
    std::vector<int> sendTo;
    std::vector<bool> readable;
  } cases[] = {
      {{1}, {false, true, false}},
      {{0, 2}, {true, false, true}},
      {{2, 2}, {false, false, true}},
  };
  for (const Case &c : cases) {
    for (int to : c.sendTo) s.Send(to);
    // Loopback delivery is not instant on every system; wait for the last.
    std::vector<bool> readable;
    // A wait ends as soon as one socket is readable, so for {0, 2} the first try may report only
    // socket 0. Nothing is read between tries, so what has arrived stays reported while the rest
    // comes in.
    for (int tries = 0; tries < 50; ++tries) {
      const pelk::WaitResult r = pelk::WaitReadable(s.handles, 2000, &readable);
      ASSERT_EQ(r.status, pelk::WaitStatus::Ready);
      if (readable == c.readable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(readable, c.readable);
    // A datagram left on socket 1 by the first case would show up as an extra true in the second.
    for (int i = 0; i < 3; ++i) s.Drain(i);
  }
}

TEST(Readiness, HoldsToItsTimeLimitWhenNothingArrives) {
  Sockets s(2);
  struct Case {
    const char *what;
    std::vector<pelk::NativeSocket> handles;
    int limitMs;
  } cases[] = {
      {"two idle sockets", s.handles, 150},
      {"an absent socket is skipped", {pelk::kNoSocket, s.handles[1]}, 100},
      {"nothing to watch: a sleep", {}, 100},
  };
  for (const Case &c : cases) {
    // Filled with true beforehand, so a wait that leaves the flags untouched on a timeout fails
    // the check below.
    std::vector<bool> readable(c.handles.size(), true);
    const auto start = Clock::now();
    const pelk::WaitResult r = pelk::WaitReadable(c.handles, c.limitMs, &readable);
    const long long elapsed = MsSince(start);
    EXPECT_EQ(r.status, pelk::WaitStatus::TimedOut) << c.what;
    EXPECT_EQ(readable, std::vector<bool>(c.handles.size(), false)) << c.what;
    // The system may round its timer down by a tick; never by more.
    EXPECT_GE(elapsed, c.limitMs - 2) << c.what;
  }
}

// A limit of -1 must not be taken as "wait for ever", which is what poll() makes of it. The 1000
// ms bound only leaves room for a busy machine.
TEST(Readiness, NegativeLimitDoesNotBlock) {
  Sockets s(1);
  std::vector<bool> readable;
  const auto start = Clock::now();
  EXPECT_EQ(pelk::WaitReadable(s.handles, -1, &readable).status, pelk::WaitStatus::TimedOut);
  EXPECT_LT(MsSince(start), 1000);
}

TEST(Readiness, ADatagramDuringTheWaitEndsIt) {
  Sockets s(3);
  std::thread late([&s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.Send(2);
  });
  std::vector<bool> readable;
  const auto start = Clock::now();
  const pelk::WaitResult r = pelk::WaitReadable(s.handles, 20000, &readable);
  const long long elapsed = MsSince(start);
  // Joined before any check and before s goes away, since the thread uses s. The elapsed time is
  // taken first so that the join does not count.
  late.join();
  EXPECT_EQ(r.status, pelk::WaitStatus::Ready);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(readable, (std::vector<bool>{false, false, true}));
  EXPECT_LT(elapsed, 20000);
}

TEST(Readiness, AClosedSocketHasNoHandle) {
  std::unique_ptr<pelk::UdpSocket> socket = pelk::MakeSystemUdpSocket();
  EXPECT_EQ(socket->Handle(), pelk::kNoSocket);
  ASSERT_EQ(socket->Open(0).status, pelk::OpenStatus::Ok);
  EXPECT_NE(socket->Handle(), pelk::kNoSocket);
  socket->Close();
  EXPECT_EQ(socket->Handle(), pelk::kNoSocket);
}

}  // namespace
