// SNMPv1 GetRequests for the simulator's tests, as the diagnostics build
// them (community "public", request-id F7 AB 53 48).
#pragma once

#include <cstdint>
#include <vector>

#include "diag/snmp_message.h"

namespace pelk::sim::test {

inline const std::vector<unsigned char> kSysDescrOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};

inline std::vector<unsigned char> SnmpGetRequest(const std::vector<unsigned char> &oid = kSysDescrOid) {
  std::uint8_t buffer[diag::kSnmpBufferSize];
  const std::size_t n = diag::BuildSnmpGetRequest(buffer, "public", oid.data(), static_cast<int>(oid.size()));
  return std::vector<unsigned char>(buffer, buffer + n);
}

}  // namespace pelk::sim::test
