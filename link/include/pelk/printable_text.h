// Text of outside origin (a line of a firmware file, a datagram) made safe
// to show on a terminal or in a log: every byte outside printable ASCII is
// written as \xHH, so escape and control sequences are shown, never obeyed.
#pragma once

#include <cstddef>
#include <string>

namespace pelk {

// A line end at the very end ("\n" or "\r\n") stays as it is; a text of
// printable ASCII comes back unchanged.
std::string PrintableText(const char *text, std::size_t length);
std::string PrintableText(const std::string &text);

}  // namespace pelk
