// The PING button against the device namespace: its kernel's echo, a silent
// device, and scripted peers; the paths no peer can cause through a fake
// platform.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "diag_fixture.h"
#include "diag/icmp_echo.h"
#include "diag/platform.h"

namespace {

using diagtest::DiagTest;
using pelk::guitest::Net;

// Runs the button against the device namespace's real network stack. The echo switch it may flip
// belongs to that namespace rather than to this object, so a flag records that it has to be put
// back.
class PingTest : public DiagTest {
 protected:
  // The restore comes before the base teardown, while the fixture can still run commands. Without
  // it, a later test in the same namespace would find the kernel silent.
  void TearDown() override {
    if (echoTurnedOff) RunInDevice({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=0"});
    DiagTest::TearDown();
  }
  // A request whose tick makes the checksum zero is not sent, and the log
  // shows only the result line; the next tick's is sent.
  void Ping() {
    // Three attempts bound the retry. If all of them log only the result line, the log is left
    // cleared, so the caller's own comparison fails rather than passing by chance.
    for (int attempt = 0; attempt < 3; ++attempt) {
      Click(projectFrm::ID_WXBUTTONPING);
      if (LogText() != u8"пинг -1 мс\n") return;
      frame->WxMemoLog->Clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the next tick
    }
  }
  void TurnDeviceEchoOff() {
    // Set before the command runs, so that teardown restores the echo even when the command
    // reports failure.
    echoTurnedOff = true;
    RunInDevice({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
  }
  bool echoTurnedOff = false;
};

TEST_F(PingTest, DeviceKernelAnswersAndTheTimeIsLogged) {
  SetDeviceAddress(Net().DeviceAddr());
  Ping();
  // The request's dump (type 8, code 0, checksum, our cookie, the tick),
  // then the echo time.
  const std::regex expected(
      u8"Принято/отправлено 12 байт\n08 00 [0-9A-F]{2} [0-9A-F]{2} 50 45 4C 4B ([0-9A-F]{2}) "
      u8" ([0-9A-F]{2} ){3}\nпинг ([0-9]+) мс\n");
  std::smatch match;
  // A named string, because the match keeps iterators into it.
  const std::string log = LogText();
  ASSERT_TRUE(std::regex_match(log, match, expected)) << log;
  // Groups 1 and 2 take bytes of the tick, so the time is group 3. The wait ends at 1000 ms, so an
  // answered ping must show less.
  EXPECT_LT(std::stoi(match[3]), 1000);
}

TEST_F(PingTest, NameThatDoesNotResolve) {
  SetDeviceAddress("no-such-device.invalid");
  Ping();
  EXPECT_EQ(LogText(), u8"Could not get no-such-device.invalid IP address.\nпинг -1 мс\n");
}

TEST_F(PingTest, SilentDeviceEndsTheWaitAndClosesTheSocket) {
  TurnDeviceEchoOff();
  SetDeviceAddress(Net().DeviceAddr());
  // Counted after the helper command has ended. The count includes the directory's own descriptor
  // and its dot entries, but they appear in both readings and cancel out.
  const int descriptors = diagtest::OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  Ping();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string log = LogText();
  const std::string tail = "Ping timed out: no reply from " + Net().DeviceAddr() + u8" within 1000 ms.\nпинг -1 мс\n";
  // Checked first, since a log shorter than the tail would wrap the unsigned subtraction below and
  // make substr throw. Only the tail is compared because the dump before it varies with the tick.
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(diagtest::OpenDescriptors(), descriptors);
}

TEST_F(PingTest, ScriptedPeers) {
  // The peer switches the echo off too but never back on; going through the fixture is what gets
  // it restored.
  TurnDeviceEchoOff();  // the peer answers instead
  struct {
    const char *mode;
    const char *text;
  } cases[] = {
      {"foreign", u8"Received packet was not sent by this program.\nпинг 0 мс\n"},
      {"unreachable", u8"Received packet was not an echo reply to your ping. icmp_type=3\nпинг -1 мс\n"},
  };
  SetDeviceAddress(Net().DeviceAddr());
  // The foreign peer flips cookie bytes 50 45 4C 4B with 5A into 0A 1F 16 11, which still ends as
  // 0 ms, while a wrong ICMP type ends as -1.
  for (const auto &c : cases) {
    auto peer = StartPeer({"icmp", c.mode});
    frame->WxMemoLog->Clear();
    Ping();
    const std::string log = LogText();
    const std::string tail = c.text;
    ASSERT_GE(log.size(), tail.size()) << c.mode << ": " << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << c.mode << ": " << log;
    EXPECT_EQ(log.rfind(u8"Принято/отправлено 12 байт\n08 00 ", 0), 0u) << c.mode << ": " << log;
    // Stopped before the next mode starts: raw sockets each get a copy of a request, so two live
    // peers would both answer it.
    peer->Terminate();
  }
}

// What no real peer can make happen: a scripted platform.
class FakePlatform : public diag::NetPlatform {
 public:
  bool resolves = true;
  bool opens = true;
  std::uint32_t tick = 1000;
  // The elapsed time is the difference of two reads, so a step of 0 gives 0 ms and a step of 0x20
  // gives 32.
  std::uint32_t tickStep = 0;  // added after every read of the tick
  long sendResult = 12;
  std::vector<std::uint8_t> reply;  // delivered when receiveResult is its size
  long receiveResult = diag::kReceiveTimedOut;
  int receiveError = 0;
  std::vector<std::uint8_t> sent;
  int closes = 0;

  bool ResolveIPv4(const std::string &, std::uint32_t *addr) override {
    *addr = 0x0100007F;
    return resolves;
  }
  int IcmpProtocol() override { return 1; }
  // The socket keeps a reference to this platform, which must therefore outlive it; a null pointer
  // stands for a failed open.
  std::unique_ptr<diag::RawIcmpSocket> OpenRawIcmp(int) override {
    return opens ? std::make_unique<Socket>(*this) : nullptr;
  }
  int InterruptedCallCode() const override { return 4; }
  std::uint32_t TickMs() override {
    const std::uint32_t now = tick;
    tick += tickStep;
    return now;
  }
  bool NeighbourTable(std::vector<diag::NeighbourRow> *) override { return false; }
  bool InterfaceAddressTable(std::vector<diag::InterfaceAddressRow> *) override { return false; }

 private:
  struct Socket : diag::RawIcmpSocket {
    explicit Socket(FakePlatform &p) : fake(p) {}
    // The bytes are recorded before the scripted result is returned, so a failed or short send
    // still leaves the whole request in sent.
    long SendTo(std::uint32_t, const void *data, std::size_t len) override {
      fake.sent.assign(static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + len);
      return fake.sendResult;
    }
    // The result is scripted separately from the bytes copied, so a case can report an error or a
    // timeout without delivering data. The copy never exceeds the caller's capacity.
    long Receive(void *buf, std::size_t capacity, int, int *error) override {
      if (!fake.reply.empty()) std::memcpy(buf, fake.reply.data(), std::min(capacity, fake.reply.size()));
      *error = fake.receiveError;
      return fake.receiveResult;
    }
    void Close() override { ++fake.closes; }
    FakePlatform &fake;
  };
};

// The log's dump of a sent request, as the log writes it.
std::string HexDump(const std::vector<std::uint8_t> &bytes) {
  std::string dump = u8"Принято/отправлено " + std::to_string(bytes.size()) + u8" байт\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    dump += hex;
    // The extra space follows the byte at index 8, the ninth, and not the eighth. In a 12-byte
    // request that is the first tick byte; index 16 is never reached, so the only newline is the
    // final one.
    if (i > 0 && i % 8 == 0) dump += " ";
    if (i > 0 && i % 16 == 0) dump += "\n";
  }
  return dump + "\n";
}

class PingFakeTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    diag::SetPlatform(&fake);
  }
  // The platform pointer is withdrawn first, because it points at a member that dies with the
  // fixture.
  void TearDown() override {
    diag::SetPlatform(nullptr);
    DiagTest::TearDown();
  }
  FakePlatform fake;
};

TEST_F(PingFakeTest, FailuresNoPeerCanCause) {
  SetDeviceAddress("device.test");
  // The cookie the button sends, to find a tick that makes the checksum 0.
  Click(projectFrm::ID_WXBUTTONPING);
  ASSERT_EQ(fake.sent.size(), diag::kEchoRequestSize);
  std::uint32_t cookie;
  std::memcpy(&cookie, fake.sent.data() + 4, 4);  // little-endian host
  std::uint32_t zeroTick = 0;
  // The checksum is 0 when the 16-bit words add up to FFFF. For cookie 0x4B4C4550 the fixed words
  // give 0008 + 4550 + 4B4C = 90A4, so the search stops at tick 0x6F5B.
  for (std::uint8_t request[diag::kEchoRequestSize]; diag::BuildEchoRequest(request, cookie, zeroTick) != 0;)
    ++zeroTick;

  // IPv4 header of 20 bytes, then an echo reply carrying our cookie.
  std::vector<std::uint8_t> ours(28, 0);
  // Version 4 and five header words, so ICMP starts at byte 20 and its cookie at byte 24. The zero
  // already at byte 20 is the echo reply type. Dropping the last byte leaves 7 ICMP bytes, one
  // short of a header.
  ours[0] = 0x45;
  std::memcpy(ours.data() + 24, &cookie, 4);
  const std::vector<std::uint8_t> cut(ours.begin(), ours.end() - 1);
  const long oursSize = static_cast<long>(ours.size()), cutSize = static_cast<long>(cut.size());

  struct Case {
    const char *what;
    bool opens;
    // In the wrap case the second read is 0xFFFFFFF0 + 0x20 = 0x10, and the unsigned difference is
    // still 0x20, hence the result 32.
    std::uint32_t tick, tickStep;
    std::vector<std::uint8_t> reply;
    long sendResult, receiveResult;
    int receiveError;
    int result;
    const char *message;  // into the caller's buffer
    const char *log;      // the whole log, after the request's dump when it was sent
    int closes;
  } cases[] = {
      {"no raw socket", false, 1000, 0, {}, 12, 0, 0, -1, "Could not create a RAW socket.\n",
       "Could not create a RAW socket.\n", 0},
      {"checksum zero", true, zeroTick, 0, {}, 12, 0, 0, -1, "Checksum computation error! Result was zero!", "", 1},
      {"send error", true, 1000, 0, {}, -1, 0, 0, -1, "The sendto() function returned a socket error.\n",
       "The sendto() function returned a socket error.\n", 1},
      {"short send", true, 1000, 0, {}, 5, 0, 0, -1, "Wrong number of bytes sent: 5\n", "Wrong number of bytes sent: 5\n", 1},
      {"interrupted", true, 1000, 0, {}, 12, -1, 4, 1, "", "Ping operation for device.test was cancelled.\n", 1},
      {"receive error", true, 1000, 0, {}, 12, -1, 113, -1, "", "Socket Error from recvfrom(): 113\n", 1},
      // The kernel never hands a raw ICMP socket fewer than 8 ICMP bytes.
      {"too short", true, 1000, 0, cut, 12, cutSize, 0, -1, "", "Received packet was too short.\n", 1},
      {"ours across the tick wrap", true, 0xFFFFFFF0u, 0x20, ours, 12, oursSize, 0, 32, "", "", 1},
  };
  for (const Case &c : cases) {
    fake.opens = c.opens;
    fake.tick = c.tick;
    fake.tickStep = c.tickStep;
    fake.reply = c.reply;
    fake.sendResult = c.sendResult;
    fake.receiveResult = c.receiveResult;
    fake.receiveError = c.receiveError;
    // The fake and the frame serve all cases, so counters, recorded bytes and log start afresh; a
    // stale request would otherwise add a dump to the zero checksum case.
    fake.closes = 0;
    fake.sent.clear();
    frame->WxMemoLog->Clear();
    char message[projectFrm::PingMessageSize] = "";
    EXPECT_EQ(frame->DoPingOperation(reinterpret_cast<void *>(std::uintptr_t{cookie}), message), c.result) << c.what;
    EXPECT_STREQ(message, c.message) << c.what;
    // A dump is expected only when all 12 bytes were accepted. The failed and short sends record a
    // request as well, but log just their message.
    const bool sent = fake.sent.size() == diag::kEchoRequestSize && c.sendResult == 12;
    const std::string dump = sent ? HexDump(fake.sent) : "";
    EXPECT_EQ(LogText(), dump + c.log) << c.what;
    EXPECT_EQ(fake.closes, c.closes) << c.what;
  }
}

TEST_F(PingFakeTest, LongAddressIsCutInTheMessageBufferOnly) {
  const std::string address(2000, 'a');
  SetDeviceAddress(address);
  fake.resolves = false;
  // Sixteen spare bytes filled with a marker make a write past the stated size visible. The
  // terminator must take the last byte of the buffer proper.
  char message[projectFrm::PingMessageSize + 16];
  std::memset(message, '#', sizeof message);
  EXPECT_EQ(frame->DoPingOperation(nullptr, message), -1);
  EXPECT_EQ(std::strlen(message), projectFrm::PingMessageSize - 1);
  EXPECT_EQ(message[projectFrm::PingMessageSize], '#') << "nothing written past the buffer";
  EXPECT_EQ(LogText(), "Could not get " + address + " IP address.\n");
}

}  // namespace
