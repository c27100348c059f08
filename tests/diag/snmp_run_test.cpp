// The SNMP button against real peers in the device namespace: Debian's
// snmpd serving the seven objects, and a scripted peer for the answers
// snmpd never sends.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "diag_fixture.h"
#include "snmp_answer.h"
#include "snmpd_objects.h"

namespace {

using diagtest::Bytes;
using diagtest::DiagTest;
namespace testbed = pelk::testbed;
using pelk::guitest::HomeDir;
using pelk::guitest::Net;
using pelk::guitest::WaitFor;

// Presses the SNMP button and cuts the log into one block per request, so that each answer's
// effect can be compared on its own. Answers come from snmpd or from a peer that follows a script
// in the test's temporary directory and records the requests it receives. A run asks for seven
// objects in a fixed order, so script line i answers request i and appears in block i, while block
// 0 holds the lines before the first request. Hex writes bytes the way the script and the recorded
// requests spell them.
std::string Hex(const Bytes &bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += (text.empty() ? "" : " ") + std::string(hex);
  }
  return text;
}

// An answer with every length in `octets` further octets and an OCTET
// STRING value sized so the message's own length is `messageLength`.
Bytes PaddedAnswer(int octets, std::size_t messageLength) {
  // All lengths use a fixed number of octets, so each padding byte adds exactly one byte to the
  // answer and no reachable size is skipped.
  for (std::size_t pad = 0; pad < messageLength; ++pad) {
    Bytes answer = diagtest::Answer(diagtest::Tlv(0x04, Bytes(pad, 'x'), octets), 0xA2, octets);
    // The outer tag and first length byte take 2, then come the further octets: a message length
    // of 140 with one octet makes 143 bytes.
    if (answer.size() == 2 + static_cast<std::size_t>(octets) + messageLength) return answer;
  }
  // Empty when even an unpadded answer is too long; callers must check before using it.
  return {};
}

class SnmpRunTest : public DiagTest {
 protected:
  void TearDown() override {
    // A settings file left in the home directory would give its community to the frames of later
    // tests.
    if (wroteSettings) std::remove((HomeDir() + "/.flasher-gui").c_str());
    DiagTest::TearDown();
  }

  // A new frame that reads this community from its settings.
  void UseCommunity(const std::string &community) {
    wroteSettings = true;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // NewFrame reads it.
    std::ofstream(HomeDir() + "/.flasher-gui") << "SnmpCommunity=" << community << "\n";
    NewFrame();
  }
  bool wroteSettings = false;

  void RunSnmp() {
    // The click returns after the whole run, so the checks below see the state the run leaves
    // behind: button enabled, socket gone and no longer held.
    Click(projectFrm::ID_WXBUTTONSNMP);
    EXPECT_TRUE(frame->WxButtonSNMP->IsEnabled());
    EXPECT_EQ(frame->WxUdpSocket, nullptr);
    EXPECT_FALSE(frame->SocketHeld());
  }

  // The log without hex dumps, cut into the blocks that follow each
  // "Запрос SNMP" line; block 0 holds what came before the first request.
  std::vector<std::vector<std::string>> Blocks() const {
    // Also matches an empty line, so blank lines are dropped along with the hex bytes.
    static const std::regex dump("([0-9A-F]{2} +)*");
    // Starts with one block, so that lines before the first request have a place and back() is
    // valid.
    std::vector<std::vector<std::string>> blocks(1);
    for (const std::string &line : testbed::SplitLines(LogText())) {
      if (line.rfind(u8"Принято/отправлено", 0) == 0 || std::regex_match(line, dump)) continue;
      if (line.rfind(u8"Запрос SNMP", 0) == 0) blocks.emplace_back();
      blocks.back().push_back(line);
    }
    return blocks;
  }

  // Writes the script of the scripted peer and starts it.
  std::unique_ptr<testbed::Process> ScriptedPeer(const std::vector<std::string> &lines) {
    std::ofstream script(work.File("script"));
    for (const std::string &line : lines) script << line << "\n";
    // Closed here so that the peer finds the complete script when it starts.
    script.close();
    return StartPeer({"snmp", Net().DeviceAddr(), work.File("script"), work.File("requests")});
  }
  std::vector<std::string> Requests() const {
    std::string text;
    testbed::ReadFile(work.File("requests"), &text);
    return testbed::SplitLines(text);
  }

  testbed::TempDir work;
};

const char kTooShort[] = u8"Ответ SNMP короче заявленной длины поля";

TEST_F(SnmpRunTest, ScriptedAnswersLongFormsForeignTagsAndTheWireBytes) {
  // Comes before the address is set, because it replaces the frame.
  UseCommunity("secret");
  SetDeviceAddress(Net().DeviceAddr());
  // 140 is above 127 and needs the form 81 8C; 256 does not fit one octet and needs 82 01 00.
  const Bytes answer140 = PaddedAnswer(1, 140), answer256 = PaddedAnswer(2, 256);
  ASSERT_FALSE(answer140.empty());
  ASSERT_FALSE(answer256.empty());
  // One line per request: a delay in milliseconds, then the answer's bytes, "echo" to return the
  // request, or "-" for silence.
  auto peer = ScriptedPeer({
      "0 " + Hex(diagtest::Answer(diagtest::Integer({0x05}))),
      "0 " + Hex(answer140),
      "0 " + Hex(answer256),
      "0 echo",  // the request itself: PDU A0
      "0 " + Hex(diagtest::Answer(diagtest::Tlv(0x43, {0x01, 0x02}))),  // TimeTicks
      "0 " + Hex(diagtest::Answer(diagtest::Tlv(0x41, {0x07}))),        // Counter
      "0 " + Hex(diagtest::Answer(diagtest::Tlv(0x42, {0x07}))),        // Gauge
  });
  RunSnmp();
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 8u) << LogText();
  EXPECT_TRUE(std::regex_match(blocks[0][0], std::regex(u8"Порт [1-9][0-9]* открыт"))) << blocks[0][0];
  EXPECT_EQ(std::vector<std::string>(blocks[0].begin() + 1, blocks[0].end()),
            (std::vector<std::string>{u8"Выполнение запросов SNMP", u8"Порт назначения 161"}));
  // The sizes nest: 12 is the identifier field of 9 bytes plus the value field of 3, 14 adds the
  // binding's header, and the PDU's 28 is 6 + 3 + 3 + 16. The outer 41 is 3 + 8 + 30. The number
  // after the plus sign counts length octets.
  EXPECT_EQ(blocks[1], (std::vector<std::string>{
                           u8"Запрос SNMP 1.3.6.1.3.120.2.2", u8"Тип 0x30 Размер данных 41 +1",
                           u8"Тип 0x02 Размер данных 1 +1", u8"Тип 0x04 Размер данных 6 +1",
                           u8"Тип 0xA2 Размер данных 28 +1", u8"Тип 0x02 Размер данных 4 +1",
                           u8"Тип 0x02 Размер данных 1 +1", u8"Тип 0x02 Размер данных 1 +1",
                           u8"Тип 0x30 Размер данных 14 +1", u8"Тип 0x30 Размер данных 12 +1",
                           u8"Тип 0x06 Размер данных 7 +1", u8"Тип 0x02 Размер данных 1 +1", u8"Значение 5"}));
  // The request line and eleven field lines; an INTEGER answer has a thirteenth line with its
  // value.
  ASSERT_EQ(blocks[2].size(), 12u);
  EXPECT_EQ(blocks[2][1], u8"Тип 0x30 Размер данных 140 +2");
  EXPECT_EQ(blocks[2][11].rfind(u8"Тип 0x04", 0), 0u) << "an OCTET STRING shows no value line";
  ASSERT_EQ(blocks[3].size(), 12u);
  EXPECT_EQ(blocks[3][1], u8"Тип 0x30 Размер данных 256 +3");
  // The request line, three fields and the error: the PDU tag 0xA0 gets the error line in place of
  // a field line.
  EXPECT_EQ(blocks[4].size(), 5u);
  EXPECT_EQ(blocks[4].back(), u8"Ошибка типа данных SNMP 0xA0");
  EXPECT_EQ(blocks[5].back(), u8"Ошибка типа данных SNMP 0x43");
  EXPECT_EQ(blocks[6].back(), u8"Ошибка типа данных SNMP 0x41");
  EXPECT_EQ(blocks[7].back(), u8"Ошибка типа данных SNMP 0x42");
  EXPECT_EQ(StatusText(), u8"Ошибка типа данных SNMP 0x42");

  // What arrived: the seven requests with the community of the settings.
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0],
            "30 28 02 01 00 04 06 73 65 63 72 65 74 A0 1B 02 04 F7 AB 53 48 02 01 00 02 01 00 30 0D 30 0B 06 07 "
            "2B 06 01 03 78 02 02 05 00");
  // The last ten bytes take 10 * 3 - 1 = 29 characters: the seventh object's identifier and the
  // NULL value.
  EXPECT_EQ(requests[6].substr(requests[6].size() - 29), "2B 06 01 03 78 02 05 01 05 00");
  peer->Terminate();
}

TEST_F(SnmpRunTest, NullShortLateAndSilentAnswers) {
  UseCommunity("toolong");  // not six characters: the default goes out
  SetDeviceAddress(Net().DeviceAddr());
  Bytes cut = diagtest::Answer(diagtest::Integer({0x05}));
  // The value field is 02 01 05, so only its tag remains. The outer length still says 41 while 39
  // bytes follow it.
  cut.resize(cut.size() - 2);
  auto peer = ScriptedPeer({
      "0 " + Hex(diagtest::Answer(diagtest::Tlv(0x05, {}))),  // an error answer repeats the NULL
      "0 " + Hex(diagtest::Answer(diagtest::Tlv(0x02, {0xFF, 0x38}, 1), 0xA2, 1)),
      "0 " + Hex(cut),
      "1500 " + Hex(diagtest::Answer(diagtest::Integer({0x4D}))),  // after its wait has ended
      "0 -",
      "0 " + Hex(diagtest::Answer(diagtest::Integer({0x00, 0xC8}))),
      "0 -",
  });
  RunSnmp();
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 8u) << LogText();
  EXPECT_EQ(blocks[0][1], u8"Выполнение запросов SNMP");
  EXPECT_EQ(blocks[0][2], u8"Сообщество SNMP в настройках должно состоять из шести символов ASCII; используется \"public\"");
  EXPECT_EQ(blocks[1].back(), u8"Ошибка типа данных SNMP 0x05");
  EXPECT_EQ(blocks[2].back(), u8"Значение -200");
  // One further octet in all lengths makes the outer content 4 + 9 + 39 = 52 bytes.
  EXPECT_EQ(blocks[2][1], u8"Тип 0x30 Размер данных 52 +2");
  EXPECT_EQ(blocks[3].back(), kTooShort);
  EXPECT_EQ(blocks[3].size(), 3u) << "the message's own length already points past the datagram";
  EXPECT_EQ(blocks[4], (std::vector<std::string>{u8"Запрос SNMP 1.3.6.1.3.120.2.4.1", u8"Нет ответа"}));
  // The fourth wait ends after 1000 ms, so an answer delayed by 1500 ms falls into the fifth, for
  // which the script itself sends nothing. 0x4D is 77.
  EXPECT_EQ(blocks[5].back(), u8"Значение 77") << "the late answer is taken by the next request";
  EXPECT_EQ(blocks[6].back(), u8"Значение 200");
  EXPECT_EQ(blocks[7].back(), u8"Нет ответа");
  EXPECT_EQ(StatusText(), u8"Нет ответа");

  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0],
            "30 28 02 01 00 04 06 70 75 62 6C 69 63 A0 1B 02 04 F7 AB 53 48 02 01 00 02 01 00 30 0D 30 0B 06 07 "
            "2B 06 01 03 78 02 02 05 00");
  peer->Terminate();
}

TEST_F(SnmpRunTest, SnmpdServesTheSevenObjects) {
  const std::string snmpdPath = "/usr/sbin/snmpd";
  if (access(snmpdPath.c_str(), X_OK) != 0) GTEST_SKIP() << snmpdPath << " is missing: install Debian's snmpd";
  std::ofstream(work.File("snmpd.conf")) << diagtest::kSnmpdConfig;
  // Its own configuration, state directory and log; no system files.
  testbed::Process snmpd({snmpdPath, "-f", "-C", "-c", work.File("snmpd.conf"), "-Lf", work.File("snmpd.log"), "-M",
                          "/dev/null", "-m", "", "udp:" + Net().DeviceAddr() + ":161"},
                         {Net().DeviceNs(), work.Path(), {"SNMP_PERSISTENT_DIR=" + work.File("state"), "MIBS="}});
  ASSERT_TRUE(snmpd.Start()) << snmpd.Error();
  // Also ends when the process exits, so a failed start is reported at once by the check below and
  // not after ten seconds.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string log;
        return (testbed::ReadFile(work.File("snmpd.log"), &log) && log.find("NET-SNMP version") != std::string::npos) ||
               !snmpd.Running();
      },
      10000));
  ASSERT_TRUE(snmpd.Running()) << snmpd.Stderr();

  SetDeviceAddress(Net().DeviceAddr());
  // Read before the run, since only failures are expected to change the status bar.
  const std::string statusBefore = StatusText();
  RunSnmp();
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 8u) << LogText();
  // A null entry is an object whose answer shows no value line, so its block has 12 lines and not
  // 13.
  const char *values[] = {u8"Значение 5", nullptr, u8"Значение 200", u8"Значение -200", nullptr, u8"Значение -1",
                          u8"Значение 65536"};
  for (int i = 0; i < 7; ++i) {
    const auto &block = blocks[static_cast<std::size_t>(i) + 1];
    ASSERT_EQ(block.size(), values[i] ? 13u : 12u) << i << "\n" << LogText();
    for (std::size_t f = 1; f < 12; ++f) EXPECT_EQ(block[f].rfind(u8"Тип 0x", 0), 0u) << block[f];
    if (values[i]) {
      EXPECT_EQ(block.back(), values[i]);
    }
  }
  EXPECT_EQ(StatusText(), statusBefore) << "a run without failure leaves the status bar";
  snmpd.Terminate();
}

TEST_F(SnmpRunTest, NothingListeningWhileTheWindowIsUsed) {
  // One record with four data bytes at address 0, then the end record. The checksum F2 brings the
  // byte sum 0E to 100 hex.
  testbed::WriteFile(work.File("fw.hex"), ":0400000001020304F2\n:00000001FF\n");
  Select(work.File("fw.hex"));
  // Flashing must be possible beforehand, or the press during the run would prove nothing.
  ASSERT_TRUE(frame->WxButton3->IsEnabled()) << LogText();
  SetDeviceAddress(Net().DeviceAddr());
  // During the run: a flash press must not start a run on the held socket,
  // and a close waits for the run's end.
  bool pressedDuringRun = false;
  // Kept only to compare with null later; the run has released the socket by then, so it must not
  // be dereferenced.
  pelk::UdpSocket *socketDuringRun = nullptr;
  wxTimer during;
  during.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    if (pressedDuringRun) return;
    pressedDuringRun = true;
    socketDuringRun = frame->WxUdpSocket.get();
    EXPECT_FALSE(frame->WxButtonSNMP->IsEnabled());
    ClickFlash();
    EXPECT_FALSE(frame->Flashing());
    frame->Close();
  });
  // Each unanswered request waits about a second, so 1500 ms falls within the second one.
  during.StartOnce(1500);
  const auto start = std::chrono::steady_clock::now();
  Click(projectFrm::ID_WXBUTTONSNMP);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(pressedDuringRun);
  EXPECT_NE(socketDuringRun, nullptr);
  // The checks below use the frame, so the test must stop here if the close has already destroyed
  // it.
  ASSERT_TRUE(frameRef) << "the close waited for the run";
  EXPECT_EQ(frame->WxUdpSocket, nullptr);
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 8u) << LogText();
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(blocks[i].back(), u8"Нет ответа") << i;
  EXPECT_EQ(LogText().find(u8"Отправка команды перезагрузки"), std::string::npos) << "no flashing run started";
  // Seven waits of one second each take about 7 s; the bound shows that the attempted close did
  // not cut the run short.
  EXPECT_GT(took, std::chrono::seconds(6));
  EXPECT_TRUE(WaitFor([&] { return !frameRef; }, 3000)) << "the close took effect after the run";
}

TEST_F(SnmpRunTest, LocalSocketCannotBeMade) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs descriptors of its own for its checks.
  GTEST_SKIP() << "runs only without the sanitizers: it uses up every file descriptor";
#endif
  SetDeviceAddress(Net().DeviceAddr());
  // No descriptor left for a socket: the limit just above the open ones,
  // every free number below it taken. (A limit of 0 would stop the display
  // connection's own polls.)
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  // The limit is one more than the highest usable number, so descriptors already open stay below
  // it.
  tight.rlim_cur = static_cast<rlim_t>(diagtest::HighestDescriptor() + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  // dup takes the lowest free number and fails once none is left, which ends the loop.
  for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
  Click(projectFrm::ID_WXBUTTONSNMP);
  // The descriptors and the limit are given back before any check, so that reading the log and
  // reporting failures can open files again.
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(LogText(), u8"Ошибка открытия порта 0\n");
  EXPECT_EQ(StatusText(), u8"Ошибка открытия порта 0");
  EXPECT_TRUE(frame->WxButtonSNMP->IsEnabled());
  EXPECT_EQ(frame->WxUdpSocket, nullptr);
  EXPECT_FALSE(frame->SocketHeld());
}

}  // namespace

TEST_F(SnmpRunTest, NameThatDoesNotResolveSendsNothing) {
  // Whatever listens on this host's own port 161 must hear nothing.
  const int local = testbed::OpenUdpSocketIn(Net().HostNs(), "", 161, 100);
  ASSERT_GE(local, 0);
  SetDeviceAddress("no-such-device.invalid");
  RunSnmp();
  char byte;
  // The run is over by now, so the receive need not wait: with an empty queue it fails at once.
  EXPECT_LT(recv(local, &byte, 1, MSG_DONTWAIT), 0) << "a request reached the local host";
  close(local);
  const auto blocks = Blocks();
  // The run still goes through all seven objects, each logged and then reported as unanswered.
  ASSERT_EQ(blocks.size(), 8u) << LogText();
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(blocks[i].back(), u8"Нет ответа") << i;
}
