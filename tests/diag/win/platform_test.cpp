// The Windows diagnostics platform (Winsock, GetTickCount, the IP Helper
// tables) against real peers. A Windows program cannot make namespaces, so
// tests/wine/diag_platform_driver_test.cpp makes the pair, the neighbour
// entries and snmpd, runs this program under Wine in the host namespace and
// tells it what to expect through the environment:
//   PELK_DIAG_DEVICE      the device's address (answers ping, runs snmpd)
//   PELK_DIAG_HOST        the host namespace's own address
//   PELK_DIAG_SILENT      an address on the host's subnet that nobody holds
//   PELK_DIAG_NEIGHBOURS  the neighbour entries made: "addr hw type;..."
//                         (hw as the listing writes it, empty for none)
// Without them the tests skip.
// Winsock before anything that brings in windows.h (GoogleTest does).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "diag/arp_listing.h"
#include "diag/icmp_echo.h"
#include "diag/platform.h"
#include "diag/snmp_exchange.h"
#include "diag/snmp_message.h"
#include "pelk/udp_socket.h"

namespace {

std::string Env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::uint32_t Addr(const std::string &dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

std::string Dotted(std::uint32_t addr) {
  in_addr a{};
  a.s_addr = addr;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Wine lists the multicast groups it has joined as static rows of its own
// (224.0.0.22, 239.255.255.250); no neighbour entry of a real network is
// multicast, so the tests leave those rows out.
bool Multicast(std::uint32_t addr) { return (ntohl(addr) >> 28) == 0xE; }

class DiagPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = Env("PELK_DIAG_DEVICE");
    host = Env("PELK_DIAG_HOST");
    if (device.empty() || host.empty()) GTEST_SKIP() << "run by the namespace driver (PELK_DIAG_DEVICE unset)";
    diag::Platform().SocketLibraryStart();
  }
  void TearDown() override {
    if (!device.empty()) diag::Platform().SocketLibraryStop();
  }

  // Sends one echo request to addr and waits up to timeoutMs for our reply.
  // Returns the verdict of the last datagram, or TooShort with *timedOut.
  diag::EchoVerdict Ping(const std::string &addr, int timeoutMs, bool *timedOut) {
    diag::NetPlatform &platform = diag::Platform();
    std::uint32_t to = 0;
    EXPECT_TRUE(platform.ResolveIPv4(addr, &to)) << addr;
    auto socket = platform.OpenRawIcmp(platform.IcmpProtocol());
    EXPECT_NE(socket, nullptr) << "no raw ICMP socket (run as root)";
    *timedOut = false;
    if (!socket) return diag::EchoVerdict::TooShort;
    const std::uint32_t cookie = 0x5E1F0000u | (GetCurrentProcessId() & 0xFFFF);
    std::uint8_t request[diag::kEchoRequestSize];
    diag::BuildEchoRequest(request, cookie, platform.TickMs());
    EXPECT_EQ(socket->SendTo(to, request, sizeof request), long(sizeof request));
    const std::uint32_t start = platform.TickMs();
    diag::EchoVerdict verdict = diag::EchoVerdict::TooShort;
    for (;;) {
      const int left = timeoutMs - int(platform.TickMs() - start);
      std::uint8_t datagram[1500];
      int error = 0;
      const long got = left > 0 ? socket->Receive(datagram, sizeof datagram, left, &error) : diag::kReceiveTimedOut;
      if (got == diag::kReceiveTimedOut) {
        *timedOut = true;
        return verdict;
      }
      EXPECT_GE(got, 0) << "receive error " << error;
      if (got < 0) return verdict;
      int type = -1;
      verdict = diag::CheckEchoReply(datagram, std::size_t(got), cookie, &type);
      if (verdict == diag::EchoVerdict::Ours) return verdict;
    }
  }

  std::string device, host;
};

TEST_F(DiagPlatformTest, TickCountsMillisecondsAndTheIcmpProtocolIsOne) {
  diag::NetPlatform &platform = diag::Platform();
  EXPECT_EQ(platform.IcmpProtocol(), 1);
  const std::uint32_t before = platform.TickMs();
  Sleep(200);
  const std::uint32_t elapsed = platform.TickMs() - before;
  EXPECT_GE(elapsed, 180u);
  EXPECT_LT(elapsed, 2000u);
  EXPECT_EQ(platform.InterruptedCallCode(), WSAEINTR);
}

TEST_F(DiagPlatformTest, PingIsAnsweredByTheDeviceAndASilentAddressTimesOut) {
  bool timedOut = false;
  EXPECT_EQ(Ping(device, 3000, &timedOut), diag::EchoVerdict::Ours);
  EXPECT_FALSE(timedOut);

  const std::string silent = Env("PELK_DIAG_SILENT");
  ASSERT_FALSE(silent.empty());
  const std::uint32_t start = diag::Platform().TickMs();
  Ping(silent, 500, &timedOut);
  const std::uint32_t waited = diag::Platform().TickMs() - start;
  EXPECT_TRUE(timedOut);
  EXPECT_GE(waited, 400u) << "the wait ends at its bound, not before";
  EXPECT_LT(waited, 2000u);

  std::uint32_t addr = 1;
  EXPECT_FALSE(diag::Platform().ResolveIPv4("no-such-host.invalid", &addr));
}

struct ExpectedNeighbour {
  std::string addr, hw;
  std::uint32_t type;
  bool operator<(const ExpectedNeighbour &o) const { return std::tie(addr, hw, type) < std::tie(o.addr, o.hw, o.type); }
};

std::set<ExpectedNeighbour> ExpectedNeighbours() {
  std::set<ExpectedNeighbour> expected;
  std::stringstream entries(Env("PELK_DIAG_NEIGHBOURS"));
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    std::stringstream fields(entry);
    ExpectedNeighbour n;
    fields >> n.addr >> n.hw >> n.type;
    if (n.hw == "-") n.hw.clear();
    expected.insert(n);
  }
  return expected;
}

TEST_F(DiagPlatformTest, NeighbourAndAddressTablesShowTheHostNamespace) {
  diag::NetPlatform &platform = diag::Platform();
  std::vector<diag::InterfaceAddressRow> addresses;
  ASSERT_TRUE(platform.InterfaceAddressTable(&addresses));
  std::uint32_t hostIf = 0;
  bool loopback = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].addr == Addr(host)) hostIf = addresses[i].ifIndex;
    if (addresses[i].addr == Addr("127.0.0.1")) loopback = true;
    if (i > 0) {
      EXPECT_LE(std::make_tuple(addresses[i - 1].ifIndex, ntohl(addresses[i - 1].addr)),
                std::make_tuple(addresses[i].ifIndex, ntohl(addresses[i].addr)))
          << "rows ordered by interface, then address";
    }
  }
  EXPECT_TRUE(loopback);
  ASSERT_NE(hostIf, 0u) << host << " is not among the interface addresses";
  EXPECT_EQ(diag::InterfaceAddressText(hostIf, addresses), host);

  std::vector<diag::NeighbourRow> rows;
  ASSERT_TRUE(platform.NeighbourTable(&rows));
  std::set<ExpectedNeighbour> seen;
  std::vector<diag::NeighbourRow> ours;
  std::string multicast;
  for (const diag::NeighbourRow &row : rows) {
    if (Multicast(row.addr)) {
      multicast += " " + Dotted(row.addr) + " (type " + std::to_string(row.type) + ")";
      continue;
    }
    ours.push_back(row);
    char hw[3 * 8 + 1];
    diag::HardwareAddressText(row.hw, row.hwLength, hw);
    seen.insert({Dotted(row.addr), hw, row.type});
    EXPECT_EQ(row.ifIndex, hostIf) << Dotted(row.addr) << " belongs to the pair's interface";
  }
  if (!multicast.empty()) std::cout << "multicast rows left out:" << multicast << "\n";
  EXPECT_EQ(seen.size(), ours.size()) << "no row twice";
  const std::set<ExpectedNeighbour> expected = ExpectedNeighbours();
  ASSERT_FALSE(expected.empty());
  std::string listed;
  for (const ExpectedNeighbour &n : seen) listed += n.addr + " " + n.hw + " " + std::to_string(n.type) + "\n";
  for (const ExpectedNeighbour &n : expected) {
    EXPECT_EQ(seen.count(n), 1u) << "missing " << n.addr << " " << n.hw << " " << n.type << "; listed:\n" << listed;
  }
  EXPECT_EQ(seen.size(), expected.size()) << listed;
  for (std::size_t i = 1; i < ours.size(); ++i) {
    EXPECT_LT(ntohl(ours[i - 1].addr), ntohl(ours[i].addr)) << "the sort flag orders one interface's rows";
  }
}

class CollectedLog : public diag::SnmpLog {
 public:
  void Line(const std::string &text, bool) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST_F(DiagPlatformTest, SnmpRequestsAreAnsweredBySnmpd) {
  // The window's way: the link's Winsock socket and its wait.
  std::unique_ptr<pelk::UdpSocket> socket = pelk::MakeSystemUdpSocket();
  ASSERT_EQ(socket->Open(0).status, pelk::OpenStatus::Ok);
  // The INTEGER objects of snmpd's configuration and their values; the
  // OCTET STRING objects show no value line.
  const char *values[diag::kSnmpObjectCount] = {"5", nullptr, "200", "-200", nullptr, "-1", "65536"};
  for (int i = 0; i < diag::kSnmpObjectCount; ++i) {
    SCOPED_TRACE(i);
    const diag::SnmpObject &object = diag::SnmpObjectAt(i);
    std::uint8_t buffer[diag::kSnmpBufferSize];
    const std::size_t size = diag::BuildSnmpGetRequest(buffer, diag::kSnmpDefaultCommunity, object.bytes, object.length);
    diag::SendSnmpRequest(*socket, Addr(device), buffer, size);
    int eventRuns = 0;
    const int got = diag::WaitForSnmpAnswer(*socket, Addr(device), buffer, [&] { ++eventRuns; });
    ASSERT_GT(got, 0) << "no answer from snmpd";
    CollectedLog log;
    EXPECT_EQ(diag::WalkSnmpAnswer(buffer, got, log), 1);
    ASSERT_FALSE(log.lines.empty());
    if (values[i] != nullptr) {
      EXPECT_EQ(log.lines.back(), std::string(u8"Значение ") + values[i] + "\n");
    } else {
      EXPECT_EQ(log.lines.back().rfind(u8"Тип 0x04", 0), 0u) << log.lines.back();
    }
  }
}

}  // namespace
