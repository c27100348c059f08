// The one rule for a device address typed as text: a strict dotted quad.
#pragma once

#include <cstdint>
#include <string>

namespace pelk {

// Four decimal numbers 0-255 joined by dots, no leading zeros, nothing else
// (the rule of the C library's inet_pton, the same on every platform).
// Short forms such as "192.168.15", names and trailing text are refused, so
// that no datagram goes to an address the user did not mean.
// *addr receives the address in network byte order.
bool ParseDottedQuad(const char *text, std::uint32_t *addr);

// An address in network byte order as dotted-quad text.
std::string DottedQuadText(std::uint32_t addr);

// Why no single device can have addr (network byte order): "the unspecified
// address", "the limited broadcast address", "a multicast address"; null
// when one can.
const char *NotASingleDevice(std::uint32_t addr);

}  // namespace pelk
