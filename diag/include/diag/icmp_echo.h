// ICMP echo request building and reply checking (RFC 792), free of any
// window or socket code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace diag {

constexpr std::size_t kEchoRequestSize = 12;

// RFC 1071 sum over host-order 16-bit words; an odd last byte is the low-order
// byte of a word whose other byte is 0. Zero bytes give 0xFFFF.
std::uint16_t InternetChecksum(const void *data, std::size_t len);

// Type 8, code 0, checksum, cookie and tick (both least significant byte
// first). Returns the checksum stored at offset 2, in host order as computed.
std::uint16_t BuildEchoRequest(std::uint8_t (&out)[kEchoRequestSize], std::uint32_t cookie,
                               std::uint32_t tick);

enum class EchoVerdict { TooShort, NotEchoReply, Foreign, Ours };

// What the socket does between our request and the reply we read. A raw
// socket hands over the IPv4 header and leaves the request as built. Linux's
// unprivileged echo socket hands over the ICMP message alone and writes its
// own identifier (bytes 4-5) into every request, so a reply to us carries
// that identifier and our sequence number (bytes 6-7).
struct EchoRoute {
  bool ipHeader = true;
  bool kernelIdentifier = false;
  std::uint8_t identifier[2] = {};  // as on the wire, when kernelIdentifier
};

// The value bytes 4-7 of a reply to us hold on this route, read as the
// cookie is (least significant byte first).
std::uint32_t ExpectedEchoCookie(std::uint32_t cookie, const EchoRoute &route);

// Looks at a datagram from a raw socket: IPv4 header, then ICMP. *icmpType
// receives the type byte when the datagram is long enough to hold one.
EchoVerdict CheckEchoReply(const std::uint8_t *datagram, std::size_t len, std::uint32_t cookie,
                           int *icmpType);
// The same for a datagram that arrived on the given route.
EchoVerdict CheckEchoReply(const std::uint8_t *datagram, std::size_t len, std::uint32_t cookie,
                           const EchoRoute &route, int *icmpType);

}  // namespace diag
