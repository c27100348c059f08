// The ARP message and what counts as an answer for the slot's address.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "arp_packet.h"

namespace pelk::station {
namespace {

// Both addresses start with 0x02, the locally administered unicast range, so neither belongs to a
// vendor's card.
const MacAddress kOurs{0x02, 0x00, 0x00, 0x00, 0xAA, 0x01};
const MacAddress kUnit{0x02, 0x00, 0x00, 0x00, 0x01, 0x00};

// The result is in network byte order, as inet_pton stores it. It does not check for failure, so
// pass only valid dotted text.
std::uint32_t Addr(const char *dotted) {
  std::uint32_t addr = 0;
  inet_pton(AF_INET, dotted, &addr);
  return addr;
}

TEST(ArpPacket, RoundTripsAndRefusesWhatIsNotIPv4OverEthernet) {
  ArpMessage sent;
  sent.operation = kArpReply;
  sent.senderMac = kUnit;
  sent.senderAddr = Addr("198.19.0.2");
  sent.targetMac = kOurs;
  sent.targetAddr = Addr("198.19.0.1");
  const auto bytes = BuildArp(sent);
  // The fixed part as RFC 826 has it: Ethernet, IPv4, lengths 6 and 4, reply.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0, 1, 8, 0, 6, 4, 0, 2}));
  ArpMessage back;
  ASSERT_TRUE(ParseArp(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.operation, kArpReply);
  EXPECT_EQ(back.senderMac, kUnit);
  EXPECT_EQ(back.senderAddr, sent.senderAddr);
  EXPECT_EQ(back.targetMac, kOurs);
  EXPECT_EQ(back.targetAddr, sent.targetAddr);

  // Each case spoils one thing in a valid reply, so nothing else can cause the refusal. For
  // "short" the byte written is the 0 already there, which leaves the length of 27 as the only
  // fault.
  struct Bad {
    const char *what;
    std::size_t at;
    std::uint8_t value;
    std::size_t length;
  } cases[] = {
      {"short", 0, 0, 27},
      {"not Ethernet", 1, 6, 28},
      {"not IPv4", 2, 0x86, 28},
      {"hardware length", 4, 8, 28},
      {"protocol length", 5, 16, 28},
      {"RARP operation", 7, 3, 28},
  };
  for (const Bad &c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    auto changed = bytes;
    changed[c.at] = c.value;
    EXPECT_FALSE(ParseArp(changed.data(), c.length, &back)) << c.what;
  }
}

TEST(ArpPacket, AnswersAreWhatTheAddressSaidFreshlyAndNotOurOwn) {
  const std::uint32_t unit = Addr("198.19.0.2");
  const std::uint32_t station = Addr("198.19.0.1");
  // An answer needs the slot's address as sender and a sender MAC that is neither zero nor ours;
  // the operation does not matter. It is solicited only when it is a reply to our MAC: the reply
  // to another host names the station's address as target and still counts as unsolicited.
  struct Case {
    const char *what;
    ArpMessage heard;
    bool answer;
    bool unsolicited;
  } cases[] = {
      {"reply to us", {kArpReply, kUnit, unit, kOurs, station}, true, false},
      {"gratuitous announcement", {kArpRequest, kUnit, unit, {}, unit}, true, true},
      {"the unit asks for the station", {kArpRequest, kUnit, unit, {}, station}, true, true},
      {"reply to another host", {kArpReply, kUnit, unit, {0x02, 0, 0, 0, 0, 9}, station}, true, true},
      {"another address", {kArpReply, kUnit, Addr("198.19.0.3"), kOurs, station}, false, false},
      {"our own request", {kArpRequest, kOurs, unit, {}, unit}, false, false},
      {"no sender MAC", {kArpReply, {}, unit, kOurs, station}, false, false},
  };
  for (const Case &c : cases) {
    PresenceAnswer answer;
    ASSERT_EQ(ArpAnswer(c.heard, unit, kOurs, &answer), c.answer) << c.what;
    // A refused message promises nothing about the contents of `answer`.
    if (!c.answer) continue;
    EXPECT_TRUE(answer.hasMac) << c.what;
    EXPECT_EQ(answer.mac, kUnit) << c.what;
    EXPECT_EQ(answer.from, unit) << c.what;
    EXPECT_EQ(answer.unsolicited, c.unsolicited) << c.what;
    EXPECT_STREQ(MacSourceName(answer.method), "arp") << c.what;
  }
  EXPECT_EQ(MacText(kUnit), "02:00:00:00:01:00");
  // An echo answer is not a source for a MAC, so its name is "none".
  EXPECT_STREQ(MacSourceName(PresenceMethod::IcmpEcho), "none");
}

}  // namespace
}  // namespace pelk::station
