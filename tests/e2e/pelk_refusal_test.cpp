// pelk refuses bad command lines, devices and files before it sends
// anything: status 1, the reason on standard error, not one datagram out of
// the host's namespace.
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pelk_harness.h"

namespace pelk::e2e {
namespace {

// The UDP datagrams the kernel of namespace ns has sent so far.
long UdpDatagramsSentIn(const std::string &ns) {
  // The kernel shows /proc/net/snmp for the network namespace of the process that reads it, so cat
  // has to run inside ns; reading the file from the test itself would give the counters of the
  // test's own namespace.
  const testbed::ProcessResult read = testbed::Process({"cat", "/proc/net/snmp"}, {ns, "", {}}).Run(10000);
  // Two "Udp:" lines: the counters' names, then their values.
  std::vector<std::vector<std::string>> udp;
  for (const std::string &line : testbed::SplitLines(read.out)) {
    // The colon and space keep the "UdpLite:" lines out, which have counters of their own.
    if (line.rfind("Udp: ", 0) != 0) continue;
    std::istringstream words(line);
    udp.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  // A failed cat also ends here, with no lines collected. Equal lengths make it valid to use an
  // index from the name line on the value line.
  if (udp.size() != 2 || udp[0].size() != udp[1].size()) {
    ADD_FAILURE() << "no UDP counters in " << ns << ": " << read.Describe();
    // Two failed reads would compare equal in the caller, so the failure recorded above is what
    // makes the test fail.
    return -1;
  }
  // The column is looked up by name, so a kernel with more or reordered counters still works. Both
  // lines begin with the word "Udp:", so the index needs no shift: a name at index 4 has its value
  // at index 4.
  const auto name = std::find(udp[0].begin(), udp[0].end(), "OutDatagrams");
  if (name == udp[0].end()) {
    ADD_FAILURE() << "no OutDatagrams counter: " << read.out;
    return -1;
  }
  return std::stol(udp[1][static_cast<std::size_t>(name - udp[0].begin())]);
}

// The search goes on behind the inserted address, so inserted text is never searched again. It is
// case-sensitive: "--devices" and "devices.txt" stay as they are.
std::string WithDevice(std::string text, const std::string &dev) {
  for (std::size_t at = text.find("DEV"); at != std::string::npos; at = text.find("DEV", at + dev.size())) {
    text.replace(at, 3, dev);
  }
  return text;
}

struct Refusal {
  std::vector<std::string> args;  // "DEV" stands for the device's address
  std::string said;               // all of standard error, "DEV" as above
};

class PelkRefusalTest : public PelkTest {};

TEST_F(PelkRefusalTest, EachRefusalIsNamedAndNothingIsSent) {
  StartDevices(1);
  const std::string dev = Addrs()[0];
  const Bytes image = Pattern(300, 66);
  WriteFirmware(image);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("bad.hex"), ":10000000ZZ\n:00000001FF\n"));
  ASSERT_TRUE(testbed::WriteFile(WorkFile("devices.txt"), dev + "\n198.18.0\n"));
  ASSERT_TRUE(testbed::WriteFile(WorkFile("multicast.txt"), "# the lab's group\n224.0.0.1\n"));
  const std::string notQuad = ": not an IPv4 address in dotted-quad form: ";
  const std::string moreHelp = "\nRun with --help for more information.\n";  // the parser's own words
  // fw.hex is a valid image, so a row that names it is refused for its other arguments. The texts
  // are compared whole, final newline included.
  const Refusal cases[] = {
      {{"flash", "fw.hex", "DEV", "DEV"}, "pelk: address argument 2: DEV is given twice (also address argument 1)\n"},
      {{"flash", "fw.hex", "DEV", "198.018.0.1"}, "pelk: address argument 2" + notQuad + "198.018.0.1\n"},
      {{"flash", "fw.hex", "DEV", "localhost"}, "pelk: address argument 2" + notQuad + "localhost\n"},
      {{"flash", "fw.hex", "0.0.0.0"}, "pelk: address argument 1: 0.0.0.0 is the unspecified address, not a device\n"},
      {{"backup", "DEV", "255.255.255.255"},
       "pelk: address argument 2: 255.255.255.255 is the limited broadcast address, not a device\n"},
      {{"verify", "fw.hex", "--devices", "multicast.txt"},
       "pelk: multicast.txt line 2: 224.0.0.1 is a multicast address, not a device\n"},
      {{"flash", "missing.hex", "DEV"}, "Cannot open file: missing.hex\n"},
      {{"flash", "bad.hex", "DEV"}, "intel HEX format error in line 1: :10000000ZZ\n"},
      {{"verify", "bad.hex", "DEV"}, "intel HEX format error in line 1: :10000000ZZ\n"},
      // An absolute path with forward slashes, as MSYS-like shells pass them
      // on Windows too: a file, read, not an option.
      {{"verify", WorkFile("bad.hex"), "DEV"}, "intel HEX format error in line 1: :10000000ZZ\n"},
      {{"flash", "fw.hex", "--devices", "devices.txt"}, "pelk: devices.txt line 2" + notQuad + "198.18.0\n"},
      {{"backup", "--devices", "nowhere.txt"}, "pelk: Cannot open file: nowhere.txt: No such file or directory\n"},
      {{"backup", "DEV", "--backup-dir", "no-such-folder"}, "pelk: --backup-dir: no such folder: no-such-folder\n"},
      {{"flash", "fw.hex", "DEV", "--retries", "-1"}, "--retries: Value -1 not in range 0 to 100" + moreHelp},
      {{"flash", "fw.hex", "DEV", "--speed", "9"}, "The following argument was not expected: --speed" + moreHelp},
      {{"flash", "fw.hex"}, "pelk flash: no device: give ADDRESS arguments or --devices FILE\n"},
      {{"format", "DEV"}, "A subcommand is required" + moreHelp},
      {{"inventory", "DEV", "224.0.0.1"}, "pelk: address argument 2: 224.0.0.1 is a multicast address, not a device\n"},
      {{"inventory"}, "pelk inventory: no device: give ADDRESS arguments or --devices FILE\n"},
  };
  for (const Refusal &refusal : cases) {
    std::vector<std::string> args = refusal.args;
    for (std::string &arg : args) arg = WithDevice(arg, dev);
    const std::string said = WithDevice(refusal.said, dev);
    // The counter runs on through all cases, so it is read afresh right before each run.
    const long sentBefore = UdpDatagramsSentIn(net_->HostNs());
    const PelkRun run = RunPelk(args);
    EXPECT_EQ(run.result.exitStatus, 1) << said << run.result.Describe();
    EXPECT_EQ(run.result.err, said);
    EXPECT_EQ(UdpDatagramsSentIn(net_->HostNs()), sentBefore) << said;
    // front() is evaluated only when the expectation fails, that is, when the log has an entry.
    EXPECT_TRUE(RequestsOf(0).empty()) << said << RequestsOf(0).front();
    EXPECT_TRUE(run.backups.empty()) << said;
  }
}

TEST_F(PelkRefusalTest, APortAlreadyTakenEndsWithStatusOne) {
  StartDevices(1);
  const int taken = testbed::OpenUdpSocketIn(net_->HostNs(), "", 3000);
  ASSERT_GE(taken, 0);
  const PelkRun run = RunPelk({"backup", Addrs()[0]});
  // The socket must stay open until pelk has ended, or the port would be free again for its bind.
  close(taken);
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.Describe();
  EXPECT_NE(run.result.err.find("bind failed"), std::string::npos) << run.result.err;
  EXPECT_TRUE(RequestsOf(0).empty());
}

TEST_F(PelkRefusalTest, HelpAndVersionEndWithStatusZero) {
  // The first element spells out its type because the loop cannot deduce one from nested braces
  // alone.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help"}, {"flash", "--help"}, {"backup", "--help"}, {"verify", "--help"},
        {"--version"}}) {
    const PelkRun run = RunPelk(args);
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
    EXPECT_FALSE(run.result.out.empty());
  }
}

}  // namespace
}  // namespace pelk::e2e
