// The Show ARP button over the test process's own namespace, whose
// neighbour table the test makes with `ip neigh`.
#include <net/if.h>

#include <cstdio>

#include "diag_fixture.h"

namespace {

using diagtest::DiagTest;
namespace testbed = pelk::testbed;
using pelk::guitest::Net;

class ArpTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before any command runs.
    if (IsSkipped()) return;
    // Whatever earlier tests left in the cache goes; our interfaces come.
    Ip({"neigh", "flush", "all"});
  }
  void TearDown() override {
    // Deleting one end of a veth pair removes its peer too, so links holds only first ends. The
    // neighbour entries go with the device, including permanent ones, which a plain flush leaves
    // in place.
    for (const char *link : links) Ip({"link", "del", link});
    DiagTest::TearDown();
  }
  // A failed ASSERT returns from this helper only; the test is marked failed but its later steps
  // still run.
  void Ip(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", Net().HostNs()});
    testbed::Process p(args);
    const testbed::ProcessResult r = p.Run(10000);
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  }
  // A veth pair in our namespace; the first end gets the addresses.
  void Link(const char *name, const char *peer, const std::vector<std::string> &addresses) {
    Ip({"link", "add", name, "type", "veth", "peer", "name", peer});
    // Only the pointer is kept until TearDown, so name must outlive the test body, as a string
    // literal does.
    links.push_back(name);
    for (const std::string &a : addresses) Ip({"addr", "add", a, "dev", name});
    Ip({"link", "set", name, "up"});
    // A veth end has carrier only while both ends are up.
    Ip({"link", "set", peer, "up"});
  }
  std::vector<const char *> links;
};

// The index is looked up in the calling process's namespace at the time of the call, so the link
// must already exist; an unknown name would give 0. It prints in hexadecimal: index 26 reads 0x1A.
std::string Header(const std::string &address, const char *link) {
  char text[128];
  std::snprintf(text, sizeof text, "Interface: %s on Interface 0x%X\n", address.c_str(), if_nametoindex(link));
  return text + std::string(" Internet Address |  Physical Address | Type\n");
}

TEST_F(ArpTest, ListsEachInterfaceWithItsEntries) {
  Link("dga", "dgb", {"198.18.210.1/24"});
  // Two addresses: the listing names the interface by the last one in
  // address order.
  Link("dgc", "dgd", {"198.18.212.1/24", "198.18.211.1/24"});
  // Entries go in out of address order, .7 before .5, so the expected text also checks the
  // sorting.
  Ip({"neigh", "add", "198.18.210.7", "lladdr", "02:00:00:00:00:07", "nud", "permanent", "dev", "dga"});
  Ip({"neigh", "add", "198.18.210.5", "lladdr", "02:00:00:00:0a:05", "nud", "reachable", "dev", "dga"});
  Ip({"neigh", "add", "198.18.211.9", "lladdr", "02:00:00:00:00:09", "nud", "stale", "dev", "dgc"});
  Ip({"neigh", "add", "198.18.211.3", "nud", "incomplete", "dev", "dgc"});
  Ip({"neigh", "add", "198.18.212.4", "nud", "failed", "dev", "dgc"});
  Ip({"neigh", "add", "198.18.212.6", "lladdr", "02:00:00:00:00:06", "nud", "noarp", "dev", "dgc"});

  const std::string statusBefore = StatusText();
  EXPECT_EQ(frame->ShowArpTable(), 1);
  EXPECT_EQ(LogText(), Header("198.18.210.1", "dga") +
                           " 198.18.210.5     | 02-00-00-00-0A-05 | Dynamic    \n"
                           " 198.18.210.7     | 02-00-00-00-00-07 | Static     \n" +
                           Header("198.18.212.1", "dgc") +
                           " 198.18.211.3     |                   | Invalidated\n"
                           " 198.18.211.9     | 02-00-00-00-00-09 | Dynamic    \n"
                           " 198.18.212.4     |                   | Invalidated\n"
                           " 198.18.212.6     | 02-00-00-00-00-06 | Static     \n");
  EXPECT_EQ(StatusText(), statusBefore) << "nothing of the listing reaches the status bar";

  // The button does the same.
  frame->WxMemoLog->Clear();
  // With the log cleared first, the heading found below can only come from this click.
  Click(projectFrm::ID_WXBUTTONSHOWARP);
  EXPECT_NE(LogText().find(Header("198.18.212.1", "dgc")), std::string::npos) << LogText();
}

TEST_F(ArpTest, EmptyTableGivesNothing) {
  // The result is 0 when there is nothing to list, against 1 above, and no heading is written
  // either.
  EXPECT_EQ(frame->ShowArpTable(), 0);
  Click(projectFrm::ID_WXBUTTONSHOWARP);
  EXPECT_EQ(LogText(), "");
}

}  // namespace
