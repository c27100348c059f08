#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pelk/ipv4_address.h"

namespace {

// The address as the wire has it: the first number in the first byte.
std::uint32_t Wire(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  std::uint32_t addr;
  std::memcpy(&addr, bytes, sizeof addr);
  return addr;
}

TEST(DottedQuad, OnlyFourPlainNumbersUpTo255AreAnAddress) {
  struct Case {
    const char *text;
    bool accepted;
    std::uint32_t addr;
  };
  const Case cases[] = {
      {"192.168.15.20", true, Wire(192, 168, 15, 20)},
      {"0.0.0.0", true, Wire(0, 0, 0, 0)},
      {"255.255.255.255", true, Wire(255, 255, 255, 255)},
      {"198.18.0.10", true, Wire(198, 18, 0, 10)},
      // Leading zeros: other C libraries read "010" as octal 8.
      {"192.168.015.20", false, 0},
      {"192.168.15.020", false, 0},
      {"00.1.2.3", false, 0},
      // A number above 255.
      {"192.168.15.256", false, 0},
      {"256.0.0.1", false, 0},
      {"192.168.1000.1", false, 0},
      // Empty parts.
      {"", false, 0},
      {"192.168..20", false, 0},
      {".192.168.15", false, 0},
      {"192.168.15.", false, 0},
      {"...", false, 0},
      // Short forms, other numeric forms, names and trailing text.
      {"192.168.15", false, 0},
      {"3232239380", false, 0},
      {"0xC0.0xA8.0x0F.0x14", false, 0},
      {"192.168.15.20.1", false, 0},
      {"192.168.15.20 ", false, 0},
      {" 192.168.15.20", false, 0},
      {"+1.2.3.4", false, 0},
      {"pelk", false, 0},
  };
  for (const Case &c : cases) {
    std::uint32_t addr = 0xDEADBEEF;
    EXPECT_EQ(pelk::ParseDottedQuad(c.text, &addr), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(addr, c.addr) << c.text;
      EXPECT_EQ(pelk::DottedQuadText(addr), c.text);
    }
  }
}

}  // namespace
