// pelk-sim as a program on loopback (no namespaces needed): its socket loop
// sends faults in order, from the right addresses, and saves on 'E' and stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "flash_file.h"
#include "process.h"
#include "snmp_agent.h"
#include "snmp_request.h"
#include "temp_dir.h"

namespace pelk::sim {
namespace {

using namespace testbed;
using Bytes = std::vector<unsigned char>;

sockaddr_in Loopback(const char *addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  return sa;
}

// A UDP socket on 127.0.0.1 with a system-chosen port.
int BoundSocket(std::uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  sockaddr_in sa = Loopback("127.0.0.1", 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return -1;
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *port = ntohs(sa.sin_port);
  // With this timeout a reply that never comes ends as a failed receive after two seconds instead
  // of a hang. It must stay well above the longest delay a test asks for, which is 300 ms.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The length is kept apart from the bytes because an empty datagram (0) and no datagram at all
// (-1) both leave bytes empty.
struct Datagram {
  long length = -1;
  Bytes bytes;
  std::string from;
};

// Gives each test its own directory, client socket and pair of ports. A test first writes the
// flash file if it needs one, then calls Start, exchanges datagrams, and calls Terminate before it
// reads the log or the delays file.
class SimServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint16_t unused;
    // Both sockets are open at the same time, so the kernel cannot hand out the same port twice.
    const int a = BoundSocket(&appPort_), b = BoundSocket(&bootPort_);
    ASSERT_TRUE(a >= 0 && b >= 0);
    close(a);  // free again for pelk-sim
    close(b);
    client_ = BoundSocket(&unused);
    ASSERT_GE(client_, 0);
  }
  void TearDown() override { close(client_); }

  // Returns once the sim has created its ready file, so that the first datagram finds its sockets
  // open. The extra arguments go last: a test may repeat an option set here, such as --addr, and
  // its own value counts.
  void Start(std::vector<std::string> extra) {
    // The flash size of 64 is what the tests look for later: a file saved by the sim reads back as
    // 64 bytes.
    std::vector<std::string> argv = {PELK_SIM_PATH, "--addr", "127.0.0.1",
                                     "--app-port", std::to_string(appPort_),
                                     "--boot-port", std::to_string(bootPort_),
                                     "--ready-file", dir_.File("ready"),
                                     "--log", dir_.File("log"),
                                     "--flash", dir_.File("flash.hex"), "--flash-size", "64"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<Process>(argv);
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    for (int i = 0; i < 500 && access(dir_.File("ready").c_str(), F_OK) != 0; ++i) {
      // A sim that has already exited fails the test at once, with its result, instead of using up
      // the 500 tries of 10 ms.
      ASSERT_TRUE(sim_->Running()) << sim_->Wait(0).Describe();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Requests go to the boot-loader's port unless toApp is set, which the tests use for 'X'.
  void Send(const Bytes &b, bool toApp = false) {
    const sockaddr_in to = Loopback("127.0.0.1", toApp ? appPort_ : bootPort_);
    ASSERT_EQ(sendto(client_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(b.size()));
  }
  // Takes the next datagram from any sender. The sender is kept as "address:port" so that a test
  // can compare it with Device() or with a foreign address.
  Datagram Receive() {
    Datagram d;
    unsigned char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    d.length = recvfrom(client_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (d.length >= 0) {
      d.bytes.assign(buf, buf + d.length);
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      d.from = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    }
    return d;
  }
  std::string Device() const { return "127.0.0.1:" + std::to_string(bootPort_); }

  // Members are destroyed in reverse order, so the process object goes before the directory that
  // holds its files.
  TempDir dir_;
  std::uint16_t appPort_ = 0, bootPort_ = 0;
  int client_ = -1;
  std::unique_ptr<Process> sim_;
};

TEST_F(SimServerTest, FaultDatagramsComeInOrderFromTheirAddresses) {
  Start({"--boot-time", "0", "--foreign-addr", "127.0.0.2", "--fault", "empty:Q",
         "--fault", "foreign:Q", "--fault", "late:P:300"});
  // 'X' has no reply to wait for. The boot time of 0 leaves no pause in which the 'Q' right behind
  // it would go unanswered.
  Send({'X'}, true);
  Send({'Q'});
  const Datagram empty = Receive(), foreign = Receive(), reply = Receive();
  EXPECT_EQ(empty.length, 0);
  EXPECT_EQ(empty.from, Device());
  EXPECT_EQ(foreign.bytes, Bytes{'Y'});
  EXPECT_EQ(foreign.from, "127.0.0.2:" + std::to_string(bootPort_));
  EXPECT_EQ(reply.bytes, Bytes{'Y'});
  EXPECT_EQ(reply.from, Device());

  // The late CR of 'P' arrives after the reply to the next request.
  const auto sent = std::chrono::steady_clock::now();
  Send({'P'});
  Send({'b'});
  // The reply to 'b' is 'Y' and the block size, high byte first: 0x01 0x00 is 256, the default.
  EXPECT_EQ(Receive().bytes, (Bytes{'Y', 0x01, 0x00}));
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  // The clock was read before 'P' went out, so the time measured covers the whole delay of 300 ms;
  // the bound leaves 10 ms for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(290));
}

// A duplicated request's copy reaches the device after its delay, behind a
// request sent after it: the copy reads the block after that one's.
TEST_F(SimServerTest, RequestCopyArrivesAfterItsDelay) {
  // An Intel HEX record of 6 bytes at address 0. Its checksum makes the sum of all bytes zero
  // modulo 256: 06 + 11 + 22 + 33 + 44 + 55 + 66 is 0x16B in hex, and 0x6B + 0x95 is 0x100.
  ASSERT_TRUE(WriteFile(dir_.File("flash.hex"), ":06000000112233445566" "95\r\n:00000001FF\r\n"));
  Start({"--boot-time", "0", "--fault", "dup-request:g@1:100:150:150"});
  Send({'X'}, true);
  for (const Bytes &req : {Bytes{'P'}, Bytes{'A', 0, 0}}) {
    Send(req);
    EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  }
  const auto sent = std::chrono::steady_clock::now();
  // A read asks for two bytes, count high byte first, and moves the address on by two. Starting at
  // 0, the first read gets bytes 0 and 1, the second gets 2 and 3, and the late copy of the first
  // gets 4 and 5.
  Send({'g', 0, 2, 'F'});
  EXPECT_EQ(Receive().bytes, (Bytes{0x11, 0x22}));
  Send({'g', 0, 2, 'F'});
  EXPECT_EQ(Receive().bytes, (Bytes{0x33, 0x44}));
  EXPECT_EQ(Receive().bytes, (Bytes{0x55, 0x66}));  // the copy's read
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(140));
  // The sim is ended first so that nothing more is added to the log while it is read.
  sim_->Terminate();
  std::string log;
  ASSERT_TRUE(ReadFile(dir_.File("log"), &log));
  // Both lines are searched for as one text, so the copy must stand directly after the second read
  // and start where that read stopped, at 4.
  EXPECT_NE(log.find("g len=4 n=2 at=0x0002\ng len=4 n=2 at=0x0004 -- fault: dup-request (the copy)\n"),
            std::string::npos)
      << log;
}

TEST_F(SimServerTest, SavesOnRestartAndOnStop) {
  // Two bytes at address 2, so the file reads back as 4 bytes. Bytes 0 and 1 are left for the 'B'
  // below to write.
  ASSERT_TRUE(WriteFile(dir_.File("flash.hex"), ":02000200ABCD84\r\n:00000001FF\r\n"));
  Start({"--boot-time", "0"});
  Send({'X'}, true);
  for (const Bytes &req : {Bytes{'P'}, Bytes{'A', 0, 0}, Bytes{'B', 0, 2, 'F', 0x12, 0x34}}) {
    Send(req);
    EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  }
  Send({'X'}, true);  // not answered: the boot-loader is running
  // The 'X' before this must stay silent. If it were answered, that answer and not 'Y' would be
  // the next datagram.
  Send({'Q'});
  EXPECT_EQ(Receive().bytes, Bytes{'Y'});
  std::vector<unsigned char> flash;
  std::string error;
  // Before 'E' the file still holds what was loaded.
  ASSERT_TRUE(ReadHexFile(dir_.File("flash.hex"), &flash, &error)) << error;
  EXPECT_EQ(flash.size(), 4u);
  Send({'E'});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  // The reply goes out before the save; give the save a moment.
  for (int tries = 0; tries < 200; ++tries) {
    ASSERT_TRUE(ReadHexFile(dir_.File("flash.hex"), &flash, &error)) << error;
    // The size tells the two files apart: 4 bytes as loaded, 64 once saved. Each try must also
    // read without error, so the file has to stay readable while the save replaces it.
    if (flash.size() == 64u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(flash.size(), 64u);
  EXPECT_EQ(flash[0], 0x12);
  EXPECT_EQ(flash[1], 0x34);
  // 'B' wrote only the first two bytes; these two must still be the ones loaded from the file.
  EXPECT_EQ(flash[2], 0xAB);
  EXPECT_EQ(flash[3], 0xCD);

  // The file saved on 'E' is removed, so the one found after Terminate can only come from the save
  // at stop.
  ASSERT_EQ(remove(dir_.File("flash.hex").c_str()), 0);
  const ProcessResult stopped = sim_->Terminate();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  ASSERT_TRUE(ReadHexFile(dir_.File("flash.hex"), &flash, &error)) << error;
  EXPECT_EQ(flash.size(), 64u);

  std::string log;
  ASSERT_TRUE(ReadFile(dir_.File("log"), &log));
  EXPECT_EQ(log,
            "X len=1\n"
            "P len=1\n"
            "A len=3\n"
            "B len=6 n=2 at=0x0000\n"
            "X len=1 -- ignored: application not running\n"
            "Q len=1\n"
            "E len=1\n");
}

// The agent answers from its own port while the application runs; in the
// boot-loader the request is logged and not answered.
TEST_F(SimServerTest, SnmpAgentAnswersFromItsPortWhileTheApplicationRuns) {
  std::uint16_t snmpPort = 0;
  // Finds a free port for the agent: the socket is opened just to learn its number and closed
  // again for pelk-sim to bind.
  close(BoundSocket(&snmpPort));
  Start({"--boot-time", "0", "--snmp-port", std::to_string(snmpPort), "--sys-descr", "PELK 2.1"});
  const Bytes get = test::SnmpGetRequest();
  const auto sendGet = [&] {
    const sockaddr_in to = Loopback("127.0.0.1", snmpPort);
    ASSERT_EQ(sendto(client_, get.data(), get.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(get.size()));
  };
  // The expected reply is built in this process by AnswerSnmpGet with the same text as
  // --sys-descr. What is tested here is therefore the way through the sockets, not the encoding.
  Bytes expected;
  std::string note;
  ASSERT_TRUE(AnswerSnmpGet(get.data(), get.size(), "PELK 2.1", &expected, &note));
  const std::string agent = "127.0.0.1:" + std::to_string(snmpPort);

  sendGet();
  Datagram d = Receive();
  EXPECT_EQ(d.from, agent);
  EXPECT_EQ(d.bytes, expected);
  Send({'X'}, true);
  sendGet();  // read after the 'X' sent before it
  Send({'P'});
  // The CR of 'P' is the next datagram to arrive, which shows that the SNMP request sent just
  // before it got no reply.
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  Send({'E'});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  sendGet();
  d = Receive();
  EXPECT_EQ(d.from, agent);
  EXPECT_EQ(d.bytes, expected);

  const ProcessResult stopped = sim_->Terminate();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  std::string log;
  ASSERT_TRUE(ReadFile(dir_.File("log"), &log));
  std::vector<std::string> snmpLines;
  for (const std::string &line : SplitLines(log))
    if (line.rfind("SNMP", 0) == 0) snmpLines.push_back(line);
  // The 43 bytes are 2 for the outer header, 3 for the version, 8 for the community "public" and
  // 30 for the request itself. The ignored request has the same length because the same bytes are
  // sent each time.
  EXPECT_EQ(snmpLines, (std::vector<std::string>{"SNMP len=43 -- get 1.3.6.1.2.1.1.1.0",
                                                 "SNMP len=43 -- ignored: application not running",
                                                 "SNMP len=43 -- get 1.3.6.1.2.1.1.1.0"}));
}

// A page commit holds back the next request's reply too; at stop the sim
// writes what its faults added.
TEST_F(SimServerTest, PageCommitHoldsTheNextReplyAndIsReportedAtStop) {
  Start({"--boot-time", "0", "--fault", "commit:B:2:200", "--delays", dir_.File("delays")});
  Send({'X'}, true);
  Send({'P'});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  const auto sent = std::chrono::steady_clock::now();
  // 'Q' is sent without waiting for the CR of 'B', so it reaches the sim while the commit is still
  // running.
  Send({'B', 0, 2, 'F', 0x12, 0x34});
  Send({'Q'});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  EXPECT_EQ(Receive().bytes, Bytes{'Y'});
  // Measured after both replies, so it is the 'Y' that must not come before the commit is over.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(190));
  const ProcessResult stopped = sim_->Terminate();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  std::string delays;
  ASSERT_TRUE(ReadFile(dir_.File("delays"), &delays));
  // Only the commit is counted. 'Q' had to wait too, but it does not show up as a held reply, so
  // the total is 200 + 0.
  EXPECT_EQ(delays, "commits=1 commit_ms=200 held_replies=0 reply_ms=0 total_ms=200\n");
}

// Three devices in one process on loopback addresses: each answers from its
// own address with its own block size and delay, a foreign datagram comes
// from the one foreign address, each saves its own flash, and the shared log
// names the device of every line.
TEST_F(SimServerTest, ManyDevicesAnswerEachFromItsOwnAddress) {
  Start({"--addr", "127.0.0.11", "--devices", "3", "--boot-time", "0",
         "--flash", dir_.File("flash-{addr}.hex"), "--foreign-addr", "127.0.0.2",
         "--device", "127.0.0.12,block-size=512,reply-delay=300",
         "--device", "127.0.0.13,fault=foreign:Q:4E"});
  const auto at = [this](const char *addr) { return std::string(addr) + ":" + std::to_string(bootPort_); };
  const auto sendTo = [this](const char *addr, std::uint16_t port, const Bytes &b) {
    const sockaddr_in to = Loopback(addr, port);
    ASSERT_EQ(sendto(client_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(b.size()));
  };
  for (const char *addr : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) sendTo(addr, appPort_, {'X'});
  // The slow device is asked first on purpose: its replies can then come last only because of its
  // 300 ms delay, not because of the order of sending.
  for (const char *addr : {"127.0.0.12", "127.0.0.11"}) {
    sendTo(addr, bootPort_, {'P'});
    sendTo(addr, bootPort_, {'b'});
  }
  // The delayed device's replies come after the other's.
  Datagram d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.11"));
  EXPECT_EQ(d.bytes, Bytes{0x0D});
  d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.11"));
  EXPECT_EQ(d.bytes, (Bytes{'Y', 0x01, 0x00}));
  d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.12"));
  EXPECT_EQ(d.bytes, Bytes{0x0D});
  d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.12"));
  // 0x02 0x00 is 512, the block size set for this device alone; the other one answered with 256.
  EXPECT_EQ(d.bytes, (Bytes{'Y', 0x02, 0x00}));

  sendTo("127.0.0.13", bootPort_, {'Q'});
  d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.2"));
  // 0x4E, the byte given in the fault, is 'N'. The device's true reply follows from its own
  // address.
  EXPECT_EQ(d.bytes, Bytes{'N'});
  d = Receive();
  EXPECT_EQ(d.from, at("127.0.0.13"));
  EXPECT_EQ(d.bytes, Bytes{'Y'});

  sendTo("127.0.0.11", bootPort_, {'A', 0, 0});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  // Only the first device is written to, so that its saved file must differ from the other two.
  sendTo("127.0.0.11", bootPort_, {'B', 0, 1, 'F', 0x42});
  EXPECT_EQ(Receive().bytes, Bytes{0x0D});
  const ProcessResult stopped = sim_->Terminate();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.Describe();
  for (const char *addr : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
    std::vector<unsigned char> flash;
    std::string error;
    ASSERT_TRUE(ReadHexFile(dir_.File(std::string("flash-") + addr + ".hex"), &flash, &error)) << error;
    ASSERT_EQ(flash.size(), 64u);
    // The devices that were not written to are saved as well, with 0xFF in their first byte.
    // Comparing with a std::string compares the text of the addresses and not the pointers.
    EXPECT_EQ(flash[0], addr == std::string("127.0.0.11") ? 0x42 : 0xFF) << addr;
  }
  // Between devices the order is the order of arrival, which poll may mix.
  std::string log;
  ASSERT_TRUE(ReadFile(dir_.File("log"), &log));
  // Lines are grouped by the address at their start. Within a device the order is checked exactly;
  // between devices it is left open.
  std::map<std::string, std::vector<std::string>> byDevice;
  for (const std::string &line : SplitLines(log)) {
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    byDevice[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  EXPECT_EQ(byDevice, (std::map<std::string, std::vector<std::string>>{
                          {"127.0.0.11", {"X len=1", "P len=1", "b len=1", "A len=3", "B len=5 n=1 at=0x0000"}},
                          {"127.0.0.12", {"X len=1", "P len=1", "b len=1"}},
                          {"127.0.0.13", {"X len=1", "Q len=1 -- fault: foreign"}},
                      }));
}

}  // namespace
}  // namespace pelk::sim
