// Two hex digit characters to one byte, with the device tools' lenient rule:
// d(c) = c - 55 above '@', else c - 48, each taken modulo 16.
#pragma once

namespace pelk {

// How a character is compared with '@' (0x40): the console tool takes it as
// an unsigned byte, the windowed tool as a signed char. They differ only for
// bytes of 0x80 and above.
enum class HexCharCompare { Unsigned, Signed };

unsigned char CharFromHex(char high, char low,
                          HexCharCompare compare = HexCharCompare::Unsigned);

}  // namespace pelk
