// --ping-follows-state in a unit's namespace: the unit's kernel answers ping
// while the application runs, not while it boots or its boot-loader runs,
// and again after 'E'.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "testbed.h"

namespace pelk::sim {
namespace {

using namespace testbed;

constexpr std::uint32_t kCookie = 0x4D495350;  // "PSIM" in memory order
constexpr int kPingWaitMs = 1000;

// One echo request from namespace ns; true when addr's reply came in time.
bool Pings(const std::string &ns, const std::string &addr) {
  std::unique_ptr<diag::RawIcmpSocket> socket;
  {
    NetnsScope scope(ns);  // the socket keeps the namespace
    if (!scope.Ok()) return false;
    socket = diag::Platform().OpenIcmpEcho(diag::Platform().IcmpProtocol());
  }
  std::uint32_t to = 0;
  std::uint8_t request[diag::kEchoRequestSize];
  diag::BuildEchoRequest(request, kCookie, 0);
  if (!socket || inet_pton(AF_INET, addr.c_str(), &to) != 1 ||
      socket->SendTo(to, request, sizeof request) != static_cast<long>(sizeof request))
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPingWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::uint8_t reply[1500];
    int error = 0, type = 0;
    const long got = socket->Receive(reply, sizeof reply, static_cast<int>(left.count()), &error);
    if (got < 0) return false;
    const diag::EchoRoute route = socket->Route();
    std::uint32_t from = to;
    if (route.ipHeader && got >= 16) std::memcpy(&from, reply + 12, 4);
    if (diag::CheckEchoReply(reply, static_cast<std::size_t>(got), kCookie, route, &type) ==
            diag::EchoVerdict::Ours &&
        from == to)
      return true;
  }
}

TEST(PingFollowsState, UnitAnswersPingOnlyWhileItsApplicationRuns) {
  std::string why;
  if (!NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  ASSERT_TRUE(bed.SetPing(0, 0, false)) << bed.Error();  // pelk-sim has to turn it on
  SimOptions options;
  options.pingFollowsState = true;
  options.bootTimeMs = 2500;  // long enough for a ping that goes unanswered
  SimDevice sim(bed.UnitNs(0), bed.UnitAddr(), options);
  ASSERT_TRUE(sim.Start()) << sim.Error();
  const auto pings = [&] { return Pings(bed.StationNs(), bed.UnitAddr()); };
  EXPECT_TRUE(pings()) << "application";

  const int fd = OpenUdpSocketIn(bed.StationNs(), "", 0, 200);
  ASSERT_GE(fd, 0);
  const auto request = [&](char command, int port) {
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(port);
    inet_pton(AF_INET, bed.UnitAddr().c_str(), &unit.sin_addr);
    char reply = 0;
    return sendto(fd, &command, 1, 0, reinterpret_cast<sockaddr *>(&unit), sizeof unit) == 1 &&
                   recv(fd, &reply, 1, 0) == 1
               ? reply
               : '\0';
  };
  const auto rebooted = std::chrono::steady_clock::now();
  EXPECT_EQ(request('X', 1200), '\0');  // the reboot request has no answer
  EXPECT_FALSE(pings()) << "booting";
  EXPECT_LT(std::chrono::steady_clock::now() - rebooted, std::chrono::milliseconds(options.bootTimeMs));
  char found = '\0';
  for (int i = 0; i < 50 && found != 'Y'; ++i) found = request('Q', 3000);
  ASSERT_EQ(found, 'Y');
  EXPECT_FALSE(pings()) << "boot-loader";
  EXPECT_EQ(request('E', 3000), '\r');
  EXPECT_TRUE(pings()) << "application after 'E'";
  close(fd);

  const ProcessResult stopped = sim.Stop();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  EXPECT_EQ(stopped.err, "");  // every write of the setting went through
}

}  // namespace
}  // namespace pelk::sim
