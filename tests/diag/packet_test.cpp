// The echo request and reply check, and the Internet checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diag/icmp_echo.h"

namespace {

using diag::EchoVerdict;

TEST(InternetChecksum, EmptyOddAndEvenData) {
  EXPECT_EQ(diag::InternetChecksum(nullptr, 0), 0xFFFF);
  // A lone byte counts as a word whose value is that byte.
  const std::uint8_t one[] = {0xAB};
  EXPECT_EQ(diag::InternetChecksum(one, 1), 0xFF54);
  const std::uint8_t three[] = {0x12, 0x34, 0xAB};
  std::uint16_t firstWord;
  std::memcpy(&firstWord, three, 2);
  EXPECT_EQ(diag::InternetChecksum(three, 3), static_cast<std::uint16_t>(~(firstWord + 0xAB)));
}

TEST(InternetChecksum, HostOrderResultIsRightOnTheWire) {
  // The worked example of RFC 1071: the wire sum of these bytes is DD F2, so
  // the checksum goes out as 22 0D whatever the host's byte order.
  const std::uint8_t data[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  const std::uint16_t sum = diag::InternetChecksum(data, sizeof data);
  std::uint8_t wire[2];
  std::memcpy(wire, &sum, 2);
  EXPECT_EQ(wire[0], 0x22);
  EXPECT_EQ(wire[1], 0x0D);
  // Folding carries: many 0xFFFF words still give a sum that verifies.
  std::vector<std::uint8_t> ones(4000, 0xFF);
  EXPECT_EQ(diag::InternetChecksum(ones.data(), ones.size()), 0x0000);
}

TEST(EchoRequest, LayoutAndChecksum) {
  std::uint8_t request[diag::kEchoRequestSize];
  const std::uint16_t sum = diag::BuildEchoRequest(request, 0x11223344, 0xA0B0C0D0);
  const std::uint8_t expectedHead[] = {8, 0};
  EXPECT_EQ(0, std::memcmp(request, expectedHead, 2));
  const std::uint8_t expectedTail[] = {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(0, std::memcmp(request + 4, expectedTail, 8));
  std::uint16_t stored;
  std::memcpy(&stored, request + 2, 2);
  EXPECT_EQ(stored, sum);
  EXPECT_EQ(diag::InternetChecksum(request, sizeof request), 0) << "a receiver's check must pass";
}

TEST(EchoReply, Verdicts) {
  const std::uint32_t cookie = 0x4B4C4550;
  struct Case {
    const char *what;
    int headerWords;
    std::size_t length;  // whole datagram
    std::uint8_t type;
    std::uint32_t cookie;
    EchoVerdict verdict;
  } cases[] = {
      {"ours", 5, 28, 0, cookie, EchoVerdict::Ours},
      {"ours, IP options", 6, 32, 0, cookie, EchoVerdict::Ours},
      {"one byte short", 5, 27, 0, cookie, EchoVerdict::TooShort},
      {"short for its options", 15, 64, 0, cookie, EchoVerdict::TooShort},
      {"unreachable", 5, 56, 3, cookie, EchoVerdict::NotEchoReply},
      {"other cookie", 5, 28, 0, cookie ^ 1u, EchoVerdict::Foreign},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> datagram(c.length, 0);
    datagram[0] = static_cast<std::uint8_t>(0x40 | c.headerWords);
    const std::size_t h = 4u * static_cast<std::size_t>(c.headerWords);
    if (h < c.length) datagram[h] = c.type;
    for (int i = 0; i < 4 && h + 4 + i < c.length; ++i)
      datagram[h + 4 + i] = static_cast<std::uint8_t>(c.cookie >> (8 * i));
    int type = -1;
    EXPECT_EQ(diag::CheckEchoReply(datagram.data(), datagram.size(), cookie, &type), c.verdict) << c.what;
    if (c.verdict == EchoVerdict::NotEchoReply) {
      EXPECT_EQ(type, 3) << c.what;
    }
  }
  int type = -1;
  EXPECT_EQ(diag::CheckEchoReply(nullptr, 0, cookie, &type), EchoVerdict::TooShort);
}

TEST(EchoReply, EchoSocketRouteComparesTheKernelsIdentifierAndOurSequence) {
  // The echo socket hands over the ICMP message alone, and the kernel wrote
  // its identifier 12 34 over the cookie's first two bytes ("PE").
  const std::uint32_t cookie = 0x4B4C4550;  // "PELK"
  diag::EchoRoute route;
  route.ipHeader = false;
  route.kernelIdentifier = true;
  route.identifier[0] = 0x12;
  route.identifier[1] = 0x34;
  EXPECT_EQ(diag::ExpectedEchoCookie(cookie, route), 0x4B4C3412u);
  EXPECT_EQ(diag::ExpectedEchoCookie(cookie, diag::EchoRoute{}), cookie) << "a raw socket's request goes out as built";
  struct Case {
    const char *what;
    std::vector<std::uint8_t> message;
    EchoVerdict verdict;
    int type;
  } cases[] = {
      {"ours", {0, 0, 0xAA, 0xBB, 0x12, 0x34, 'L', 'K', 1, 2, 3, 4}, EchoVerdict::Ours, 0},
      {"ours, header only", {0, 0, 0xAA, 0xBB, 0x12, 0x34, 'L', 'K'}, EchoVerdict::Ours, 0},
      {"the cookie as built", {0, 0, 0xAA, 0xBB, 'P', 'E', 'L', 'K'}, EchoVerdict::Foreign, 0},
      {"another sequence", {0, 0, 0xAA, 0xBB, 0x12, 0x34, 'L', 'J'}, EchoVerdict::Foreign, 0},
      {"another identifier", {0, 0, 0xAA, 0xBB, 0x12, 0x35, 'L', 'K'}, EchoVerdict::Foreign, 0},
      // Type 3 in the first byte is no header length here.
      {"unreachable", {3, 1, 0xAA, 0xBB, 0, 0, 0, 0}, EchoVerdict::NotEchoReply, 3},
      {"echo request", {8, 0, 0xAA, 0xBB, 0x12, 0x34, 'L', 'K'}, EchoVerdict::NotEchoReply, 8},
      {"one byte short", {0, 0, 0xAA, 0xBB, 0x12, 0x34, 'L'}, EchoVerdict::TooShort, -1},
  };
  for (const Case &c : cases) {
    int type = -1;
    EXPECT_EQ(diag::CheckEchoReply(c.message.data(), c.message.size(), cookie, route, &type), c.verdict) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
  }
}

}  // namespace
