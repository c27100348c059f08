// The ping's check of a received datagram, from a raw socket (IPv4 header
// first) and from an echo socket (ICMP alone): whatever arrives, it reads
// only inside the datagram and judges it consistently.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "diag/icmp_echo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  constexpr std::uint32_t kCookie = 0x4B4C4550;
  // An exact-size copy, so a read past the datagram is seen by the sanitizer.
  std::vector<std::uint8_t> datagram(data, data + size);

  diag::EchoRoute echoSocket;
  echoSocket.ipHeader = false;
  echoSocket.kernelIdentifier = true;
  echoSocket.identifier[0] = 0x12;
  echoSocket.identifier[1] = 0x34;
  int echoType = -1;
  const diag::EchoVerdict echoVerdict = diag::CheckEchoReply(datagram.data(), size, kCookie, echoSocket, &echoType);
  FUZZ_CHECK((echoVerdict == diag::EchoVerdict::TooShort) == (size < 8));
  if (size >= 8) {
    FUZZ_CHECK(echoType == data[0]);
    const bool ours = data[0] == 0 && data[4] == 0x12 && data[5] == 0x34 && data[6] == 'L' && data[7] == 'K';
    FUZZ_CHECK((echoVerdict == diag::EchoVerdict::Ours) == ours);
  }

  int type = -1;
  const diag::EchoVerdict verdict = diag::CheckEchoReply(datagram.data(), size, kCookie, &type);
  if (verdict == diag::EchoVerdict::TooShort) return 0;
  const std::size_t header = 4u * (data[0] & 0x0Fu);
  FUZZ_CHECK(size >= header + 8);
  FUZZ_CHECK(type == data[header]);
  FUZZ_CHECK((verdict == diag::EchoVerdict::NotEchoReply) == (type != 0));
  std::uint32_t cookie = 0;
  for (int i = 3; i >= 0; --i) cookie = (cookie << 8) | data[header + 4 + i];
  if (type == 0) FUZZ_CHECK((verdict == diag::EchoVerdict::Ours) == (cookie == kCookie));
  return 0;
}
