// SNMPv1 GET of sysDescr.0 (1.3.6.1.2.1.1.1.0): the request, and the
// value of the response. The boot check logs it as the running version.
// No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelk::station {

constexpr std::uint16_t kSnmpAgentPort = 161;

std::vector<unsigned char> BuildSysDescrRequest(const std::string &community, std::int32_t requestId);

// The sysDescr text of a GetResponse to requestId. False for anything else:
// another request's answer, an error status, a value that is not an OCTET
// STRING, or bytes that do not parse (lengths are checked against the
// datagram; nothing is read past it).
bool ParseSysDescrResponse(const unsigned char *data, std::size_t length, std::int32_t requestId,
                           std::string *descr);

}  // namespace pelk::station
