/*
 * Turns two hex characters into one byte without rejecting anything; other characters still yield
 * some digit.
 */
#include "pelk/hex_char.h"

namespace pelk {

namespace {
int DigitValue(char c, HexCharCompare compare) {
  const int value = compare == HexCharCompare::Unsigned ? static_cast<unsigned char>(c)
                                                        : static_cast<signed char>(c);
  // 'A' gives 65 - 55 = 10; 'a' gives 42, which Mod16 also brings to 10.
  return value > 64 ? value - 55 : value - 48;
}

int Mod16(int v) { return ((v % 16) + 16) % 16; }
}  // namespace

unsigned char CharFromHex(char high, char low, HexCharCompare compare) {
  return static_cast<unsigned char>(Mod16(DigitValue(high, compare)) * 16 +
                                    Mod16(DigitValue(low, compare)));
}

}  // namespace pelk
