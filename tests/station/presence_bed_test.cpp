// Presence and the slot's sockets in a bed of fixtures, every unit at the
// same address: each fixture's sockets and probers see their own unit only.
// Needs root and network namespaces; skips without them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pelk/readiness.h"
#include "pelk/udp_socket.h"
#include "presence.h"
#include "testbed.h"

namespace pelk::station {
namespace {

namespace testbed = pelk::testbed;
using testbed::FixtureKind;
using testbed::UnitBed;

std::uint32_t Addr(const std::string &dotted) {
  std::uint32_t addr = 0;
  inet_pton(AF_INET, dotted.c_str(), &addr);
  return addr;
}

#define REQUIRE_NAMESPACES()                  \
  do {                                        \
    std::string why;                          \
    if (!testbed::NamespacesAvailable(&why)) { \
      GTEST_SKIP() << why;                    \
    }                                         \
  } while (0)

// Probes once on every prober, then gathers answers for windowMs through one
// readiness wait over all of them. answers[i] are prober i's MACs (or "-"
// for an answer without one), in order heard.
std::vector<std::vector<std::string>> ProbeAll(const std::vector<PresenceProber *> &probers, int windowMs,
                                               bool probe = true) {
  std::vector<std::vector<std::string>> answers(probers.size());
  std::vector<NativeSocket> handles;
  for (PresenceProber *p : probers) {
    if (probe) {
      EXPECT_TRUE(p->Probe());
    }
    handles.push_back(p->Handle());
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    std::vector<bool> readable;
    if (WaitReadable(handles, static_cast<int>(left), &readable).status != WaitStatus::Ready) continue;
    for (std::size_t i = 0; i < probers.size(); ++i) {
      PresenceAnswer answer;
      while (readable[i] && probers[i]->TakeAnswer(&answer))
        answers[i].push_back(answer.hasMac ? MacText(answer.mac) : "-");
    }
  }
  return answers;
}

std::unique_ptr<PresenceProber> ArpProberIn(const UnitBed &bed, int fixture, const std::string &addr) {
  testbed::NetnsScope inside(bed.StationNs());
  EXPECT_TRUE(inside.Ok());
  std::string error;
  std::unique_ptr<PresenceProber> prober = OpenArpProber({bed.Interface(fixture), Addr(addr)}, &error);
  EXPECT_TRUE(prober) << error;
  return prober;
}

std::set<std::string> Distinct(const std::vector<std::string> &macs) { return {macs.begin(), macs.end()}; }

TEST(SlotSockets, EachFixtureSocketReachesOnlyItsOwnUnitOnTheSharedPort) {
  REQUIRE_NAMESPACES();
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const int unit0 = testbed::OpenUdpSocketIn(bed.UnitNs(0), bed.UnitAddr(), 3000, 300);
  const int unit1 = testbed::OpenUdpSocketIn(bed.UnitNs(1), bed.UnitAddr(), 3000, 300);
  ASSERT_TRUE(unit0 >= 0 && unit1 >= 0);

  std::unique_ptr<UdpSocket> slot0 = MakeSystemUdpSocket(), slot1 = MakeSystemUdpSocket(),
                             again = MakeSystemUdpSocket(), untied = MakeSystemUdpSocket(),
                             nowhere = MakeSystemUdpSocket();
  {
    testbed::NetnsScope inside(bed.StationNs());
    ASSERT_TRUE(inside.Ok());
    ASSERT_EQ(slot0->OpenOnInterface("fix0", 3000).status, OpenStatus::Ok);
    ASSERT_EQ(slot1->OpenOnInterface("fix1", 3000).status, OpenStatus::Ok);
    // The port stays ours: not a second socket on the same interface, and
    // not one on every interface.
    const OpenResult second = again->OpenOnInterface("fix0", 3000);
    EXPECT_EQ(second.status, OpenStatus::BindFailed);
    EXPECT_EQ(second.error, EADDRINUSE);
    EXPECT_EQ(untied->Open(3000).status, OpenStatus::BindFailed);
    const OpenResult missing = nowhere->OpenOnInterface("fix9", 3000);
    EXPECT_EQ(missing.status, OpenStatus::InterfaceFailed);
    EXPECT_EQ(missing.error, ENODEV);
  }

  auto receive = [](int fd) {
    char buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(n));
  };
  const std::uint32_t unitAddr = Addr(bed.UnitAddr());
  slot0->SendTo(unitAddr, 3000, "to-0", 4);
  EXPECT_EQ(receive(unit0), "to-0");
  EXPECT_EQ(receive(unit1), "(nothing)");
  slot1->SendTo(unitAddr, 3000, "to-1", 4);
  EXPECT_EQ(receive(unit1), "to-1");
  EXPECT_EQ(receive(unit0), "(nothing)");

  // Replies come back to the socket of their own fixture only.
  sockaddr_in station{};
  station.sin_family = AF_INET;
  station.sin_port = htons(3000);
  station.sin_addr.s_addr = Addr(UnitBed::kStationAddr);
  ASSERT_EQ(sendto(unit1, "from-1", 6, 0, reinterpret_cast<sockaddr *>(&station), sizeof station), 6);
  std::vector<bool> readable;
  ASSERT_EQ(WaitReadable({slot0->Handle(), slot1->Handle()}, 2000, &readable).status, WaitStatus::Ready);
  EXPECT_EQ(readable, (std::vector<bool>{false, true}));
  char reply[16];
  Sender from;
  ASSERT_EQ(slot1->Receive(reply, sizeof reply, &from), 6);
  EXPECT_EQ(std::string(reply, 6), "from-1");
  EXPECT_EQ(from.addr, unitAddr);
  close(unit0);
  close(unit1);
}

TEST(ArpPresence, EachFixtureSeesItsOwnUnitAndANewMacAfterASwap) {
  REQUIRE_NAMESPACES();
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  auto p0 = ArpProberIn(bed, 0, bed.UnitAddr()), p1 = ArpProberIn(bed, 1, bed.UnitAddr());
  ASSERT_TRUE(p0 && p1);
  EXPECT_EQ(p0->Method(), PresenceMethod::Arp);

  auto seen = ProbeAll({p0.get(), p1.get()}, 300);
  EXPECT_EQ(Distinct(seen[0]), std::set<std::string>{bed.Mac(0)});
  EXPECT_EQ(Distinct(seen[1]), std::set<std::string>{bed.Mac(1)});

  // Pulled: no answer. Back with a new MAC: the new one, at once, though the
  // station's cache still holds the old one.
  ASSERT_TRUE(bed.Remove(0)) << bed.Error();
  seen = ProbeAll({p0.get(), p1.get()}, 300);
  EXPECT_TRUE(seen[0].empty());
  EXPECT_EQ(Distinct(seen[1]), std::set<std::string>{bed.Mac(1)});
  ASSERT_TRUE(bed.SetMac(0, 0, "02:00:00:00:00:77")) << bed.Error();
  ASSERT_TRUE(bed.Insert(0)) << bed.Error();
  seen = ProbeAll({p0.get()}, 300);
  EXPECT_EQ(Distinct(seen[0]), std::set<std::string>{"02:00:00:00:00:77"});
}

TEST(ArpPresence, AUnitWithArpNotifyAnnouncesItselfUnasked) {
  REQUIRE_NAMESPACES();
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  auto prober = ArpProberIn(bed, 0, bed.UnitAddr());
  ASSERT_TRUE(prober);
  for (bool announces : {false, true}) {
    ASSERT_TRUE(bed.SetGratuitousArp(0, 0, announces) && bed.Remove(0) && bed.Insert(0)) << bed.Error();
    const auto seen = ProbeAll({prober.get()}, 500, false);
    EXPECT_EQ(Distinct(seen[0]), announces ? std::set<std::string>{bed.Mac(0)} : std::set<std::string>{})
        << "arp_notify " << announces;
  }
}

TEST(ArpPresence, TwoUnitsAtOneAddressShowTwoMacs) {
  REQUIRE_NAMESPACES();
  UnitBed bed({FixtureKind::Shared});
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  auto prober = ArpProberIn(bed, 0, bed.UnitAddr());
  ASSERT_TRUE(prober);
  const auto seen = ProbeAll({prober.get()}, 300);
  EXPECT_EQ(Distinct(seen[0]), (std::set<std::string>{bed.Mac(0, 0), bed.Mac(0, 1)}));
}

// A routed unit never answers ARP itself: the router answers with its own
// MAC, and answers just the same for an address no unit holds. That second
// answer is how a station tells a proxy from a unit.
TEST(ArpPresence, ARoutedUnitShowsTheRoutersMacWhichAlsoAnswersForNobody) {
  REQUIRE_NAMESPACES();
  UnitBed bed({FixtureKind::Routed, FixtureKind::Direct});
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  auto routed = ArpProberIn(bed, 0, bed.UnitAddr()), nobodyRouted = ArpProberIn(bed, 0, "198.19.0.77"),
       nobodyDirect = ArpProberIn(bed, 1, "198.19.0.77");
  ASSERT_TRUE(routed && nobodyRouted && nobodyDirect);
  const auto seen = ProbeAll({routed.get(), nobodyRouted.get(), nobodyDirect.get()}, 500);
  EXPECT_EQ(Distinct(seen[0]), std::set<std::string>{bed.RouterMac(0)});
  EXPECT_EQ(Distinct(seen[1]), std::set<std::string>{bed.RouterMac(0)});
  EXPECT_TRUE(seen[2].empty());
}

// pelk-sim as the device in each unit's namespace: only the unit that was
// told to start its boot-loader answers 'Q', and only on its own fixture.
TEST(QueryPresence, OnlyTheBootloaderBehindTheFixtureAnswers) {
  REQUIRE_NAMESPACES();
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  testbed::SimOptions options;
  options.bootTimeMs = 0;
  testbed::SimDevice sim0(bed.UnitNs(0), bed.UnitAddr(), options), sim1(bed.UnitNs(1), bed.UnitAddr(), options);
  ASSERT_TRUE(sim0.Start()) << sim0.Error();
  ASSERT_TRUE(sim1.Start()) << sim1.Error();
  std::unique_ptr<PresenceProber> p0, p1;
  std::unique_ptr<UdpSocket> app = MakeSystemUdpSocket();
  {
    testbed::NetnsScope inside(bed.StationNs());
    ASSERT_TRUE(inside.Ok());
    std::string error;
    p0 = OpenQueryProber({bed.Interface(0), Addr(bed.UnitAddr())}, &error);
    p1 = OpenQueryProber({bed.Interface(1), Addr(bed.UnitAddr())}, &error);
    ASSERT_TRUE(p0 && p1) << error;
    ASSERT_EQ(app->OpenOnInterface(bed.Interface(0), 0).status, OpenStatus::Ok);
  }
  auto seen = ProbeAll({p0.get(), p1.get()}, 300);
  EXPECT_TRUE(seen[0].empty() && seen[1].empty()) << "no boot-loader runs yet";
  const unsigned char reboot = 'X';
  app->SendTo(Addr(bed.UnitAddr()), 1200, &reboot, 1);
  for (int tries = 0; tries < 20 && seen[0].empty(); ++tries) seen = ProbeAll({p0.get(), p1.get()}, 100);
  EXPECT_EQ(seen[0], std::vector<std::string>{"-"});
  EXPECT_TRUE(seen[1].empty());
  EXPECT_EQ(p0->Method(), PresenceMethod::BootloaderQuery);
}

// Root without its capabilities: the effective, permitted and inheritable
// sets emptied for good, the bounding set too.
bool DropCapabilities() {
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return syscall(SYS_capset, &header, data) == 0;
}

// In a child that enters the station namespace and drops its capabilities:
// "method=<arp|icmp|none> answers=<n>" after probing fixture 0.
std::string ProbeWithoutCapabilities(const UnitBed &bed) {
  return testbed::ReportFromChild([&bed] {
    std::string report;
    testbed::NetnsScope inside(bed.StationNs());
    if (!inside.Ok() || !DropCapabilities()) {
      report = "setup failed";
    } else {
      std::string error;
      std::unique_ptr<PresenceProber> prober = OpenPresenceProber({bed.Interface(0), Addr(bed.UnitAddr())}, &error);
      report = std::string("method=") + (prober ? PresenceMethodName(prober->Method()) : "none");
      if (prober) report += " answers=" + std::to_string(ProbeAll({prober.get()}, 500)[0].size());
    }
    return report;
  });
}

TEST(Presence, WithoutTheCapabilityFallsBackToTheUnprivilegedEcho) {
  REQUIRE_NAMESPACES();
  UnitBed bed(2);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  struct Case {
    const char *what;
    const char *groupRange;
    bool unitPings;
    std::string report;
  } cases[] = {
      {"echo socket allowed", "0 0", true, "method=icmp answers=1"},
      {"the unit ignores ping", "0 0", false, "method=icmp answers=0"},
      {"no echo socket for us: 'Q', and no boot-loader runs", "1 0", true, "method=query answers=0"},
  };
  // Fixture 1's unit answers ping all along: its replies must not reach
  // fixture 0's prober.
  for (const Case &c : cases) {
    ASSERT_TRUE(bed.SetStationSysctl("net.ipv4.ping_group_range", c.groupRange)) << bed.Error();
    ASSERT_TRUE(bed.SetPing(0, 0, c.unitPings)) << bed.Error();
    EXPECT_EQ(ProbeWithoutCapabilities(bed), c.report) << c.what;
  }
}

}  // namespace
}  // namespace pelk::station
