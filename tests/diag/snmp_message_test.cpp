// The GetRequest bytes, the length and INTEGER rules, and the bounds of the
// answer walk. Answers a device sends are covered against real peers in
// snmp_run_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmp_answer.h"
#include "diag/snmp_message.h"

namespace {

using diagtest::Bytes;

// text keeps the whole log in order, while status keeps only the newest line meant for the status
// bar, so a test can tell whether the last such line was also the last one logged.
struct Recorder : diag::SnmpLog {
  std::string text, status;
  void Line(const std::string &line, bool alsoStatusBar) override {
    text += line;
    if (alsoStatusBar) status = line;
  }
};

TEST(SnmpRequest, FirstObjectIsTheFortyTwoByteExample) {
  std::uint8_t buffer[diag::kSnmpBufferSize];
  // Object 0 has a 7-byte identifier, and 35 further bytes surround it: 7 + 35 = 42.
  const diag::SnmpObject &first = diag::SnmpObjectAt(0);
  const std::size_t size = diag::BuildSnmpGetRequest(buffer, "secret", first.bytes, first.length);
  const Bytes expected = {0x30, 0x28, 0x02, 0x01, 0x00, 0x04, 0x06, 's',  'e',  'c',  'r',  'e',  't',  0xA0,
                          0x1B, 0x02, 0x04, 0xF7, 0xAB, 0x53, 0x48, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30,
                          0x0D, 0x30, 0x0B, 0x06, 0x07, 0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x02, 0x05, 0x00};
  ASSERT_EQ(size, 42u);
  EXPECT_EQ(Bytes(buffer, buffer + size), expected);
  // The buffer starts uninitialised, so the 0x88 here has to come from the builder itself.
  EXPECT_EQ(buffer[size], 0x88) << "the fill stays behind the datagram";
}

TEST(SnmpRequest, FixedListAndItsLogLines) {
  const char *lines[] = {"1.3.6.1.3.120.2.2", "1.3.6.1.3.120.2.3",   "1.3.6.1.3.120.2.4",  "1.3.6.1.3.120.2.4.1",
                         "1.3.6.1.3.120.2.4.2", "1.3.6.1.3.120.2.5", "1.3.6.1.3.120.2.5.1"};
  for (int i = 0; i < diag::kSnmpObjectCount; ++i) {
    const diag::SnmpObject &object = diag::SnmpObjectAt(i);
    EXPECT_EQ(diag::SnmpRequestLine(object.bytes, object.length), std::string("Запрос SNMP ") + lines[i] + "\n");
    std::uint8_t buffer[diag::kSnmpBufferSize];
    const std::size_t size = diag::BuildSnmpGetRequest(buffer, "public", object.bytes, object.length);
    const auto n = static_cast<std::size_t>(object.length);
    // Each enclosing length counts what follows it up to the end, so the octet at index i holds
    // size - 1 - i. For n = 7 that gives 40 at index 1, 27 at 14, 13 at 28 and 11 at 30. These
    // indexes hold only for a six-character community.
    EXPECT_EQ(size, n + 35);
    EXPECT_EQ(buffer[1], n + 33);
    EXPECT_EQ(buffer[14], n + 20);
    EXPECT_EQ(buffer[28], n + 6);
    EXPECT_EQ(buffer[30], n + 4);
    EXPECT_EQ(buffer[32], n);
    EXPECT_EQ(0, std::memcmp(buffer + 33, object.bytes, n));
    EXPECT_EQ(buffer[33 + n], 0x05);
    EXPECT_EQ(buffer[34 + n], 0x00);
  }
}

TEST(SnmpRequest, CommunityMustBeSixAsciiCharacters) {
  EXPECT_TRUE(diag::ValidSnmpCommunity("public"));
  EXPECT_TRUE(diag::ValidSnmpCommunity("p@s s~"));
  // "publi" and "private" miss the length by one on either side; "публик" has six letters, but
  // none of them is ASCII.
  for (const char *bad : {"", "publi", "private", "publ\x01c", "публик"})
    EXPECT_FALSE(diag::ValidSnmpCommunity(bad)) << bad;
}

// The walk never reads a byte that did not arrive: each of these ends with a
// line of our own, in the log and in the status bar.
TEST(SnmpAnswer, WalkStaysInsideTheReceivedBytes) {
  const std::string tooShort = "Ответ SNMP короче заявленной длины поля\n";
  const Bytes good = diagtest::Answer(diagtest::Integer({0x05}));
  // The enclosing lengths are computed without the value, so they agree with the datagram, which
  // simply ends after the object identifier.
  const Bytes noValue = diagtest::Answer({});
  // 0x82 announces two length octets, but the datagram ends right there.
  const Bytes lengthCut = diagtest::Answer({0x04, 0x82});
  Bytes skipPastEnd = good;
  skipPastEnd[6] = 0x7F;  // the community's length
  Bytes hugeLongForm = good;
  hugeLongForm.insert(hugeLongForm.begin() + 6, {0x84, 0xFF, 0xFF, 0xFF});  // community length -1
  // With the old length octet gone, the community's first character becomes the fourth length
  // octet; the top bit stays set, so the length is negative as a signed 32-bit number.
  hugeLongForm.erase(hugeLongForm.begin() + 10);
  Bytes fiveOctets = good;
  fiveOctets[1] = 0x85;
  Bytes reserved = good;
  reserved[1] = 0xFF;
  struct {
    const char *what;
    Bytes answer;
    std::size_t received;
    std::string last;
  } cases[] = {
      {"datagram shorter than the message", good, good.size() - 1, tooShort},
      {"no value field", noValue, noValue.size(), tooShort},
      {"value's length octets missing", lengthCut, lengthCut.size(), tooShort},
      {"skip past the end", skipPastEnd, skipPastEnd.size(), tooShort},
      {"negative long form", hugeLongForm, hugeLongForm.size(), tooShort},
      {"five length octets", fiveOctets, fiveOctets.size(), "Неподдерживаемая длина поля SNMP 0x85\n"},
      {"reserved 0xFF", reserved, reserved.size(), "Неподдерживаемая длина поля SNMP 0xFF\n"},
  };
  for (const auto &c : cases) {
    // The bytes after the received ones are garbage a careless walk would read.
    std::vector<std::uint8_t> buffer(c.answer);
    // Resizing keeps the answer's own bytes in front. In the first case the withheld last byte,
    // 0x05, is therefore still in the buffer, and reading it would produce a value line.
    buffer.resize(diag::kSnmpBufferSize, 0x02);
    Recorder log;
    EXPECT_EQ(diag::WalkSnmpAnswer(buffer.data(), static_cast<int>(c.received), log), 0) << c.what;
    // Without this check the subtraction below could wrap around and substr would throw.
    ASSERT_GE(log.text.size(), c.last.size()) << c.what;
    // Only the end is compared, because fields walked before the damaged one log lines of their
    // own.
    EXPECT_EQ(log.text.substr(log.text.size() - c.last.size()), c.last) << c.what << "\n" << log.text;
    EXPECT_EQ(log.status, c.last) << c.what;
    EXPECT_EQ(log.text.find("Значение"), std::string::npos) << c.what;
  }

  // The undamaged message must still yield its value, which ties the failures above to the damage.
  Recorder whole;
  EXPECT_EQ(diag::WalkSnmpAnswer(good.data(), static_cast<int>(good.size()), whole), 1);
  EXPECT_NE(whole.text.find("Значение 5\n"), std::string::npos) << whole.text;
}

TEST(SnmpAnswer, WalkEndsAtLengthZeroAndAtAnotherFirstTag) {
  Bytes indefinite = diagtest::Answer(diagtest::Integer({0x05}));
  // 0x80 is the long form with no length octets; it reads as size 0, and the walk stops without an
  // error line.
  indefinite[1] = 0x80;
  Recorder log;
  EXPECT_EQ(diag::WalkSnmpAnswer(indefinite.data(), static_cast<int>(indefinite.size()), log), 0);
  EXPECT_EQ(log.text, "Тип 0x30 Размер данных 0 +1\n");

  const Bytes notSequence = diagtest::Integer({0x05});
  Recorder other;
  EXPECT_EQ(diag::WalkSnmpAnswer(notSequence.data(), static_cast<int>(notSequence.size()), other), 0);
  EXPECT_EQ(other.text, "Тип 0x02 Размер данных 1 +1\n");
  EXPECT_EQ(other.status, "");
}

}  // namespace
