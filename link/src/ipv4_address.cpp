/*
 * Converts IPv4 addresses between dotted text and a 32-bit value whose bytes lie in memory in
 * network order, and names those that cannot stand for one device.
 */
#include "pelk/ipv4_address.h"

#include <cstdio>
#include <cstring>

namespace pelk {

bool ParseDottedQuad(const char *text, std::uint32_t *addr) {
  unsigned char parts[4] = {};
  int part = 0;
  bool digits = false;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      // "0" passes as a part, but in "01" the second digit arrives while the value is still 0.
      if (digits && parts[part] == 0) return false;  // a leading zero
      // Checked before narrowing: "256" reaches 25 * 10 + 6 and is refused instead of wrapping to
      // 0.
      const unsigned value = parts[part] * 10u + static_cast<unsigned>(*c - '0');
      if (value > 255) return false;
      parts[part] = static_cast<unsigned char>(value);
      digits = true;
    } else if (*c == '.' && digits && part < 3) {
      ++part;
      digits = false;
    } else {
      return false;
    }
  }
  // The digits test catches a trailing dot, as in "1.2.3.".
  if (part != 3 || !digits) return false;
  std::memcpy(addr, parts, sizeof parts);  // network byte order
  return true;
}

std::string DottedQuadText(std::uint32_t addr) {
  unsigned char parts[4];
  std::memcpy(parts, &addr, sizeof parts);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

const char *NotASingleDevice(std::uint32_t addr) {
  // The first byte in network order is the address's top byte.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&addr);
  if (addr == 0) return "the unspecified address";
  if (addr == 0xFFFFFFFFu) return "the limited broadcast address";
  if ((bytes[0] & 0xF0) == 0xE0) return "a multicast address";
  return nullptr;
}

}  // namespace pelk
