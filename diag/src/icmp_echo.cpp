#include "diag/icmp_echo.h"

#include <cstring>

namespace diag {
namespace {

void PutLittleEndian32(std::uint8_t *at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian32(const std::uint8_t *at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

std::uint16_t InternetChecksum(const void *data, std::size_t len) {
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  std::uint32_t sum = 0;
  for (; len >= 2; len -= 2, bytes += 2) {
    std::uint16_t word;
    std::memcpy(&word, bytes, 2);  // host order, as RFC 1071 allows
    sum += word;
  }
  if (len == 1) sum += *bytes;
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t BuildEchoRequest(std::uint8_t (&out)[kEchoRequestSize], std::uint32_t cookie,
                               std::uint32_t tick) {
  out[0] = 8;
  out[1] = 0;
  out[2] = out[3] = 0;
  PutLittleEndian32(out + 4, cookie);
  PutLittleEndian32(out + 8, tick);
  std::uint16_t checksum = InternetChecksum(out, kEchoRequestSize);
  std::memcpy(out + 2, &checksum, 2);
  return checksum;
}

std::uint32_t ExpectedEchoCookie(std::uint32_t cookie, const EchoRoute &route) {
  if (!route.kernelIdentifier) return cookie;
  std::uint8_t bytes[4];
  PutLittleEndian32(bytes, cookie);
  bytes[0] = route.identifier[0];
  bytes[1] = route.identifier[1];
  return GetLittleEndian32(bytes);
}

EchoVerdict CheckEchoReply(const std::uint8_t *datagram, std::size_t len, std::uint32_t cookie,
                           int *icmpType) {
  return CheckEchoReply(datagram, len, cookie, EchoRoute{}, icmpType);
}

EchoVerdict CheckEchoReply(const std::uint8_t *datagram, std::size_t len, std::uint32_t cookie,
                           const EchoRoute &route, int *icmpType) {
  if (len == 0) return EchoVerdict::TooShort;
  const std::size_t header = route.ipHeader ? 4u * (datagram[0] & 0x0Fu) : 0;
  if (len < header + 8) return EchoVerdict::TooShort;
  *icmpType = datagram[header];
  if (datagram[header] != 0) return EchoVerdict::NotEchoReply;
  return GetLittleEndian32(datagram + header + 4) == ExpectedEchoCookie(cookie, route) ? EchoVerdict::Ours
                                                                                        : EchoVerdict::Foreign;
}

}  // namespace diag
