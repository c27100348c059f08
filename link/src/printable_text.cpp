/*
 * Makes text displayable by writing bytes outside printable ASCII as \xNN, while one trailing line
 * end passes through unchanged.
 */
#include "pelk/printable_text.h"

namespace pelk {

namespace {

std::size_t LineEndLength(const char *text, std::size_t length) {
  if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') return 2;
  // A final '\r' without '\n' is not a line end, so it gets escaped.
  if (length >= 1 && text[length - 1] == '\n') return 1;
  return 0;
}

}  // namespace

std::string PrintableText(const char *text, std::size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::size_t body = length - LineEndLength(text, length);
  std::string shown;
  shown.reserve(length);
  for (std::size_t i = 0; i < body; ++i) {
    // Where char is signed, 0xE9 would otherwise be negative and index kHex out of bounds.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    }
  }
  shown.append(text + body, length - body);
  return shown;
}

std::string PrintableText(const std::string &text) { return PrintableText(text.data(), text.size()); }

}  // namespace pelk
