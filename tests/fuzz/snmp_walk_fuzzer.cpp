// The SNMP answer walk over an arbitrary datagram, as the window receives it:
// at most 1024 bytes in a buffer cleared beforehand. Every line it logs is
// plain text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "diag/snmp_message.h"
#include "snmp/ber.h"

namespace {

class CheckedLog : public diag::SnmpLog {
 public:
  void Line(const std::string &text, bool) override {
    for (unsigned char c : text) FUZZ_CHECK(c >= 0x20 || c == '\n');
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::uint8_t buffer[diag::kSnmpBufferSize] = {};
  const std::size_t received = size < sizeof buffer ? size : sizeof buffer;
  if (received > 0) std::memcpy(buffer, data, received);
  CheckedLog log;
  diag::WalkSnmpAnswer(buffer, static_cast<int>(received), log);

  // The length rule and the integer decoder on the raw bytes.
  std::uint32_t length = 0;
  int octets = 0;
  if (pelk::snmp::DecodeLength(data, size, &length, &octets) == pelk::snmp::LengthStatus::Ok) {
    FUZZ_CHECK(octets >= 1 && static_cast<std::size_t>(octets) <= size);
  }
  if (size > 0) pelk::snmp::DecodeInteger(data + 1, size - 1);
  return 0;
}
