// The test bed itself: processes, a namespace pair, and pelk-sim reached
// across it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "testbed.h"

namespace pelk::testbed {
namespace {

TEST(Process, CapturesOutputStatusEnvironmentAndDirectory) {
  TempDir dir;
  Process p({"sh", "-c", "echo out $PELK_T; pwd; echo err >&2; exit 3"},
            {"", dir.Path(), {"PELK_T=x1"}});
  const ProcessResult r = p.Run(5000);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.out, "out x1\n" + dir.Path() + "\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  TempDir dir;
  // The child leaves a grandchild behind; the group kill must take both.
  Process p({"sh", "-c", "sleep 30 & echo $! > " + dir.File("pid") + "; wait"});
  // The shell waits on a 30 s sleep, so the 300 ms limit is what ends this run.
  const ProcessResult r = p.Run(300);
  EXPECT_TRUE(r.timedOut);
  std::string pid;
  ASSERT_TRUE(ReadFile(dir.File("pid"), &pid));
  // The grandchild is not a child of the test, so waitpid cannot tell when it is gone; this pause
  // gives the kill time to take effect.
  usleep(100000);
  // Gone, or a zombie waiting for whoever adopted it.
  std::string stat;
  if (ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat", &stat)) {
    // The command name in /proc/<pid>/stat stands in parentheses and may hold spaces or ')'
    // itself, so the search is for the last one. The state letter follows after one space: "77
    // (sleep) Z 1" gives "Z".
    const std::size_t paren = stat.rfind(')');
    ASSERT_NE(paren, std::string::npos);
    EXPECT_EQ(stat.substr(paren + 2, 1), "Z") << "grandchild still alive: " << stat;
  }
}

TEST(Process, TerminateSendsSigterm) {
  // A shell runs a trap only after its foreground command has ended, so the loop sleeps in short
  // steps to answer SIGTERM within about 50 ms.
  Process p({"sh", "-c", "trap 'echo bye; exit 0' TERM; while :; do sleep 0.05; done"});
  ASSERT_TRUE(p.Start());
  // Leaves the shell time to install its trap; a SIGTERM before that would end it without the
  // "bye" checked below.
  usleep(200000);
  EXPECT_TRUE(p.Running());
  const ProcessResult r = p.Terminate();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "bye\n");
}

// ip netns keeps an entry under /run/netns for each named namespace, so a stat of that path shows
// whether it exists.
bool NamespaceExists(const std::string &name) {
  struct stat st;
  return stat(("/run/netns/" + name).c_str(), &st) == 0;
}

TEST(NetnsPair, TwoPairsGetTheirOwnIndexAndAreRemoved) {
  std::string why;
  if (!NamespacesAvailable(&why)) GTEST_SKIP() << why;
  std::string host, device;
  {
    // Both pairs are alive at once, so they cannot share an index. The names are copied out of the
    // block to be looked up again after the destructors have run.
    NetnsPair a, b;
    ASSERT_TRUE(a.Ok()) << a.Error();
    ASSERT_TRUE(b.Ok()) << b.Error();
    EXPECT_NE(a.Index(), b.Index());
    EXPECT_EQ(a.DeviceAddr(), "198.18." + std::to_string(a.Index()) + ".2");
    host = a.HostNs();
    device = a.DeviceNs();
    EXPECT_TRUE(NamespaceExists(host));
    EXPECT_TRUE(NamespaceExists(device));
    // The foreign address lives beside the device's.
    Process ip({"ip", "-n", device, "-4", "addr", "show", "veth-d"});
    const ProcessResult r = ip.Run(5000);
    // With "/24" in the search the prefix length is checked too, and an address that merely begins
    // with the same digits does not match.
    EXPECT_NE(r.out.find(a.ForeignAddr() + "/24"), std::string::npos) << r.Describe();
  }
  EXPECT_FALSE(NamespaceExists(host));
  EXPECT_FALSE(NamespaceExists(device));
}

// 'X' to the application, then 'Q' to the boot-loader from the host side:
// a foreign 'N' from the pair's third address, then the answer 'Y' from the
// device address, both from port 3000.
TEST(SimDevice, AnswersAcrossThePairAndSavesItsFlash) {
  std::string why;
  if (!NamespacesAvailable(&why)) GTEST_SKIP() << why;
  NetnsPair net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  SimOptions options;
  options.flashSize = 0x100;
  // The first record puts 4 bytes, 01 02 03 04, at 0x0010. Its bytes before the checksum add up to
  // 0x1E, and 0x100 - 0x1E is the closing E2. The second record ends the file.
  options.initialHex = ":0400100001020304E2\r\n:00000001FF\r\n";
  options.foreign = true;
  options.faults = {"foreign:Q:4E"};
  SimDevice sim(net, options);
  ASSERT_TRUE(sim.Start()) << sim.Error();

  const int fd = OpenUdpSocketIn(net.HostNs(), net.HostAddr(), 3000);
  ASSERT_GE(fd, 0);
  sockaddr_in dev{};
  dev.sin_family = AF_INET;
  inet_pton(AF_INET, net.DeviceAddr().c_str(), &dev.sin_addr);
  const auto send = [&](char c, int port) {
    dev.sin_port = htons(port);
    return sendto(fd, &c, 1, 0, reinterpret_cast<sockaddr *>(&dev), sizeof dev) == 1;
  };
  // No answer to 'X' is read: the first datagram expected below is the foreign 'N', so a reply to
  // 'X' would fail the test.
  ASSERT_TRUE(send('X', 1200));
  usleep(300000);  // the default boot time is 100 ms
  ASSERT_TRUE(send('Q', 3000));
  const auto receive = [fd](std::string *fromText) {
    char reply[16] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *fromText = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    // A failed recvfrom returns -1; it becomes an empty string here, so the comparison fails
    // rather than the cast making a huge length.
    return std::string(reply, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  std::string foreignFrom, deviceFrom;
  // The order of the two reads matters: the foreign datagram has to arrive ahead of the device's
  // own answer.
  EXPECT_EQ(receive(&foreignFrom), "N");
  EXPECT_EQ(foreignFrom, net.ForeignAddr() + ":3000");
  EXPECT_EQ(receive(&deviceFrom), "Y");
  EXPECT_EQ(deviceFrom, net.DeviceAddr() + ":3000");
  close(fd);

  // Stop comes before Flash because pelk-sim writes its flash file as it exits.
  const ProcessResult stopped = sim.Stop();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  EXPECT_EQ(sim.RequestLog(), (std::vector<std::string>{"X len=1", "Q len=1 -- fault: foreign"}));
  const std::vector<unsigned char> flash = sim.Flash();
  ASSERT_EQ(flash.size(), 0x100u) << sim.Error();
  // 0x0F is the last byte before the loaded record and keeps the erased value 0xFF; 0x10 and 0x13
  // are the record's first and last bytes.
  EXPECT_EQ(flash[0x0F], 0xFF);
  EXPECT_EQ(flash[0x10], 0x01);
  EXPECT_EQ(flash[0x13], 0x04);
}

// A pair with 64 device addresses and one pelk-sim serving them all: each
// answers 'Q' from its own address, and each logs only its own requests.
TEST(SimDevice, SixtyFourDevicesAnswerEachFromItsOwnAddress) {
  std::string why;
  if (!NamespacesAvailable(&why)) GTEST_SKIP() << why;
  constexpr int kDevices = 64;
  NetnsPair net(kDevices);
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_EQ(net.DeviceAddrs().size(), static_cast<std::size_t>(kDevices));
  EXPECT_EQ(net.DeviceAddr(0), "198.18." + std::to_string(net.Index()) + ".10");
  // The addresses run on from .10, so index 63 is .10 + 63 = .73.
  EXPECT_EQ(net.DeviceAddr(kDevices - 1), "198.18." + std::to_string(net.Index()) + ".73");
  SimOptions options;
  options.devices = kDevices;
  options.bootTimeMs = 0;
  options.deviceSettings = {{5, "block-size=512"}};
  SimDevice sim(net, options);
  ASSERT_TRUE(sim.Start()) << sim.Error();

  const int fd = OpenUdpSocketIn(net.HostNs(), net.HostAddr(), 3000);
  ASSERT_GE(fd, 0);
  const auto send = [fd](const std::string &addr, int port, const std::string &bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  };
  // All devices get 'X' first and then share one pause, so the test waits once and not 64 times.
  // With bootTimeMs at 0 a short pause will do.
  for (const std::string &addr : net.DeviceAddrs()) ASSERT_TRUE(send(addr, 1200, "X"));
  usleep(100000);
  for (const std::string &addr : net.DeviceAddrs()) ASSERT_TRUE(send(addr, 3000, "Q"));
  // Answers may come in any order, so they are keyed by sender. Appending makes a repeat visible:
  // a device that answered twice shows "YY", and since just 64 datagrams are read, some other
  // device is then absent from the map.
  std::map<std::string, std::string> answers;
  for (int i = 0; i < kDevices; ++i) {
    char reply[16] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    ASSERT_GT(n, 0) << "only " << i << " answers";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    EXPECT_EQ(ntohs(from.sin_port), 3000);
    answers[text] += std::string(reply, static_cast<std::size_t>(n));
  }
  // One device's own block size: 'P' then 'b'.
  ASSERT_TRUE(send(sim.Addr(5), 3000, "P"));
  // The replies are read in order: one byte for 'P', then three for 'b'. Those are 'Y' and the
  // block size with its high byte first, 0x02 0x00 = 512, as set for device 5. The expected string
  // is given its length because it holds a zero byte.
  ASSERT_TRUE(send(sim.Addr(5), 3000, "b"));
  char reply[16] = {};
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 1);
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 3);
  EXPECT_EQ(std::string(reply, 3), std::string("Y\x02\x00", 3));
  close(fd);

  std::map<std::string, std::string> expected;
  for (const std::string &addr : net.DeviceAddrs()) expected[addr] = "Y";
  EXPECT_EQ(answers, expected);
  const ProcessResult stopped = sim.Stop();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  // Device 0 shows just the two requests sent to everyone; the extra 'P' and 'b' must appear in
  // device 5's log alone.
  EXPECT_EQ(sim.RequestLog(0), (std::vector<std::string>{"X len=1", "Q len=1"}));
  EXPECT_EQ(sim.RequestLog(5), (std::vector<std::string>{"X len=1", "Q len=1", "P len=1", "b len=1"}));
  // No flashSize was set, so the last device's saved file has the sim's default size.
  EXPECT_EQ(sim.Flash(kDevices - 1).size(), 0xE000u) << sim.Error();
}

}  // namespace
}  // namespace pelk::testbed
