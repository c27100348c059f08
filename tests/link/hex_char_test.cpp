/*
 * Checks how CharFromHex builds a byte from two characters, including ones that are no hex digits,
 * and how signed or unsigned comparison changes the result for bytes above 0x7F.
 */
#include <gtest/gtest.h>

#include "pelk/hex_char.h"

using pelk::CharFromHex;
using pelk::HexCharCompare;

TEST(CharFromHex, DecodesPairsWithTheLenientRule) {
  struct Case {
    char high, low;
    unsigned char expected;
  };
  // Lower case needs no rule of its own: 'a' is 97, 97 - 55 = 42, mod 16 = 10, as for 'A'.
  const Case cases[] = {
      {'0', '0', 0x00}, {'9', '9', 0x99}, {'A', 'F', 0xAF}, {'a', 'f', 0xAF},
      {'a', 'F', 0xAF}, {'F', 'f', 0xFF}, {'1', '0', 0x10},
      {'G', '1', 0x01},  // G gives 0
      {':', '0', 0xA0},  // the colon gives 10
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CharFromHex(c.high, c.low), c.expected) << c.high << c.low;
  }
}

TEST(CharFromHex, HighBytesFollowTheProgramsComparison) {
  const char high = static_cast<char>(0xC1);  // 193
  // Unsigned: 193 > 64, letter rule: 193 - 55 = 138, mod 16 = 10.
  EXPECT_EQ(CharFromHex(high, '0', HexCharCompare::Unsigned), 0xA0);
  // Signed: -63 is not above 64, digit rule: -63 - 48 = -111, mod 16 = 1.
  EXPECT_EQ(CharFromHex(high, '0', HexCharCompare::Signed), 0x10);
}
