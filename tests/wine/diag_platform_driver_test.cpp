// Runs the cross-built Windows diagnostics tests (tests/diag/win) under Wine
// in the host namespace of a pair whose device namespace answers ping with
// its kernel and SNMP with Debian's snmpd, and whose host namespace holds a
// neighbour table made here with `ip neigh add`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "snmpd_objects.h"
#include "testbed.h"

namespace pelk::testbed {
namespace {

void Ip(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process ip(argv);
  const ProcessResult r = ip.Run(10000);
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
}

// The MAC address of a link in a namespace, as the listing writes it.
std::string ListingMac(const std::string &ns, const std::string &link) {
  Process p({"ip", "-n", ns, "-br", "link", "show", link});
  const ProcessResult r = p.Run(10000);
  // "veth-d@if2   UP   aa:bb:cc:dd:ee:ff <BROADCAST,...>"
  std::istringstream words(r.out);
  std::string name, state, mac;
  words >> name >> state >> mac;
  for (char &c : mac) c = c == ':' ? '-' : char(std::toupper(static_cast<unsigned char>(c)));
  return mac;
}

std::string SubnetAddr(const NetnsPair &pair, int host) {
  return "198.18." + std::to_string(pair.Index()) + "." + std::to_string(host);
}

// snmpd in the device namespace with its own configuration, state and log,
// serving the seven objects the window asks for.
std::unique_ptr<Process> StartSnmpd(const NetnsPair &pair, const TempDir &work, std::string *why) {
  const std::string snmpd = "/usr/sbin/snmpd";
  if (access(snmpd.c_str(), X_OK) != 0) {
    *why = snmpd + " is missing: install Debian's snmpd";
    return nullptr;
  }
  std::ofstream(work.File("snmpd.conf")) << diagtest::kSnmpdConfig;
  auto process = std::make_unique<Process>(
      std::vector<std::string>{snmpd, "-f", "-C", "-c", work.File("snmpd.conf"), "-Lf", work.File("snmpd.log"), "-M",
                               "/dev/null", "-m", "", "udp:" + pair.DeviceAddr() + ":161"},
      ProcessOptions{pair.DeviceNs(), work.Path(), {"SNMP_PERSISTENT_DIR=" + work.File("state"), "MIBS="}});
  if (!process->Start()) {
    *why = process->Error();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string log;
  while (!(ReadFile(work.File("snmpd.log"), &log) && log.find("NET-SNMP version") != std::string::npos)) {
    if (!process->Running() || std::chrono::steady_clock::now() > deadline) {
      *why = "snmpd did not start: " + process->Stderr() + log;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return process;
}

TEST(WineDiagPlatform, PingTablesAndSnmpAgainstRealPeers) {
  std::string why;
  const std::string exe = WindowsProgram("diag-platform-tests.exe");
  if (!NamespacesAvailable(&why) || !WineAvailable(exe, &why)) GTEST_SKIP() << why;
  NetnsPair pair;
  ASSERT_TRUE(pair.Ok()) << pair.Error();
  TempDir work;
  auto snmpd = StartSnmpd(pair, work, &why);
  ASSERT_TRUE(snmpd) << why;

  // Entries with a hardware address only: Wine reads an incomplete one from
  // the kernel as a dynamic row with an all-zero address, which real Windows
  // lists as invalid without one, so such a row would test Wine, not us.
  // Every entry is in place before the program starts, so its own pings
  // change nothing: the device and the silent address are permanent.
  const std::string deviceMac = ListingMac(pair.DeviceNs(), "veth-d");
  ASSERT_EQ(deviceMac.size(), 17u);
  struct Entry {
    std::string addr, hw, nud;  // hw as the listing writes it; empty: none
    int type;                   // the type value the listing should show
  };
  const std::vector<Entry> entries = {
      {pair.DeviceAddr(), deviceMac, "permanent", 4},
      {SubnetAddr(pair, 20), "02-00-00-00-00-14", "permanent", 4},
      {SubnetAddr(pair, 5), "02-00-00-00-0A-05", "reachable", 3},
      {SubnetAddr(pair, 9), "02-00-00-00-00-09", "stale", 3},
  };
  std::string expected;
  for (const Entry &e : entries) {
    std::vector<std::string> add = {"-n", pair.HostNs(), "neigh", "replace", e.addr, "nud", e.nud, "dev", "veth-h"};
    if (!e.hw.empty()) {
      std::string lladdr = e.hw;
      for (char &c : lladdr) c = c == '-' ? ':' : c;
      add.insert(add.end(), {"lladdr", lladdr});
    }
    Ip(add);
    expected += e.addr + " " + (e.hw.empty() ? "-" : e.hw) + " " + std::to_string(e.type) + ";";
  }

  Process program(WineCommand(exe, {"--gtest_color=no"}),
                  {pair.HostNs(), work.Path(),
                   {"PELK_DIAG_DEVICE=" + pair.DeviceAddr(), "PELK_DIAG_HOST=" + pair.HostAddr(),
                    "PELK_DIAG_SILENT=" + SubnetAddr(pair, 20), "PELK_DIAG_NEIGHBOURS=" + expected}});
  const ProcessResult r = program.Run(240000);
  EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_NE(r.out.find("[  PASSED  ] 4 tests"), std::string::npos) << "every test ran, none skipped\n" << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
  for (const std::string &line : SplitLines(r.out)) {
    if (line.find("multicast rows") != std::string::npos) std::cout << line << "\n";
  }
  snmpd->Terminate();
}

}  // namespace
}  // namespace pelk::testbed
