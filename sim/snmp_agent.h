// The simulated application's SNMP agent: an SNMPv1 GetRequest in, its
// GetResponse out (RFC 1157, BER). sysDescr.0 is the one object it knows;
// any other gets the error noSuchName. The request is read with bounds
// checks, and anything that is not a well-formed v1 GetRequest gets no
// answer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelk::sim {

constexpr unsigned kSnmpPort = 161;
constexpr std::size_t kMaxSysDescrLength = 255;  // a DisplayString's limit

// The GetResponse to a GetRequest in *reply, with the request-id and
// community echoed. *note says what was asked ("get 1.3.6.1.2.1.1.1.0", plus
// ": noSuchName" when it was not known), or why there is no reply (false).
bool AnswerSnmpGet(const unsigned char *data, std::size_t len, const std::string &sysDescr,
                   std::vector<unsigned char> *reply, std::string *note);

}  // namespace pelk::sim
