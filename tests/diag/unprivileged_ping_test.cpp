// The ping of an ordinary user: no root and no capability, in a host
// namespace whose net.ipv4.ping_group_range does or does not hold the user's
// group, answered by the device namespace's kernel. Each ping runs in a
// child process that enters the host namespace and drops its rights for good.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "diag/device_address.h"
#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "testbed.h"

namespace {

namespace testbed = pelk::testbed;

// The effective capability set of this process, as /proc shows it.
std::string EffectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("CapEff:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  return "?";
}

// Leaves root for good: every capability out of the bounding set, no
// supplementary groups, then the group and user ids of `nobody`.
bool BecomeNobody(uid_t uid, gid_t gid) {
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && setgroups(0, nullptr) == 0 && setgid(gid) == 0 &&
         setuid(uid) == 0 && getuid() == uid && geteuid() == uid;
}

// What the ping in the child saw: "uid=.. [caps=..] raw=yes|no socket=none|raw|echo sent=.. verdict=..".
std::string PingFromChild(const std::string &ns, const std::string &device, bool asNobody, uid_t uid,
                          gid_t gid) {
  return testbed::ReportFromChild([&] {
    std::string report;
    testbed::NetnsScope inside(ns);
    if (!inside.Ok()) {
      report = "setns failed";
    } else if (asNobody && !BecomeNobody(uid, gid)) {
      report = std::string("dropping rights failed: ") + std::strerror(errno);
    } else {
      diag::NetPlatform &platform = diag::Platform();
      report = "uid=" + std::to_string(geteuid());
      if (asNobody) report += " caps=" + EffectiveCapabilities();
      report += std::string(" raw=") + (platform.OpenRawIcmp(platform.IcmpProtocol()) ? "yes" : "no");
      std::unique_ptr<diag::RawIcmpSocket> socket = platform.OpenIcmpEcho(platform.IcmpProtocol());
      if (!socket) {
        report += " socket=none";
      } else {
        const diag::EchoRoute routeBefore = socket->Route();
        report += std::string(" socket=") + (routeBefore.ipHeader ? "raw" : "echo");
        const std::uint32_t cookie = 0x4B4C4550;
        std::uint8_t request[diag::kEchoRequestSize];
        diag::BuildEchoRequest(request, cookie, platform.TickMs());
        const long sent = socket->SendTo(ResolveDeviceAddress(device), request, sizeof request);
        report += " sent=" + std::to_string(sent);
        std::uint8_t reply[4096];
        int error = 0;
        const long got = socket->Receive(reply, sizeof reply, 3000, &error);
        int type = -1;
        const char *verdicts[] = {"TooShort", "NotEchoReply", "Foreign", "Ours"};
        report += " verdict=";
        report += got == diag::kReceiveTimedOut ? "timeout"
                  : got < 0
                      ? "error" + std::to_string(error)
                      : verdicts[static_cast<int>(diag::CheckEchoReply(reply, static_cast<std::size_t>(got), cookie,
                                                                       socket->Route(), &type))];
      }
    }
    return report;
  });
}

TEST(UnprivilegedPing, EchoSocketWhereTheGroupRangeAllowsItRawSocketForRoot) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  const passwd *nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  testbed::NetnsPair net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  const std::string nobodyUid = "uid=" + std::to_string(uid) + " caps=0000000000000000 raw=no";

  struct Case {
    const char *what;
    std::string groupRange;
    bool asNobody;
    std::string report;
  } cases[] = {
      {"nobody's group allowed", std::to_string(gid) + " " + std::to_string(gid), true,
       nobodyUid + " socket=echo sent=12 verdict=Ours"},
      {"no group allowed", "1 0", true, nobodyUid + " socket=none"},
      // Root outside the range falls back to the raw socket.
      {"root, no group allowed", "1 0", false, "uid=0 raw=yes socket=raw sent=12 verdict=Ours"},
  };
  for (const Case &c : cases) {
    testbed::Process sysctl({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=" + c.groupRange},
                            {net.HostNs(), "", {}});
    const testbed::ProcessResult r = sysctl.Run(10000);
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
    EXPECT_EQ(PingFromChild(net.HostNs(), net.DeviceAddr(), c.asNobody, uid, gid), c.report) << c.what;
  }
}

}  // namespace
