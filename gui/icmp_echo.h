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

// Looks at an IPv4 datagram carrying ICMP. *icmpType receives the type byte
// when the datagram is long enough to hold one.
EchoVerdict CheckEchoReply(const std::uint8_t *datagram, std::size_t len, std::uint32_t cookie,
                           int *icmpType);

}  // namespace diag
