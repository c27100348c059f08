/*
 * Answers SNMPv1 GetRequests for the one object sysDescr.0. AnswerSnmpGet has the datagram decoded
 * into views, walks its bindings once to build both the answers and the log note, and then picks
 * the normal reply or an error. The views point into the caller's data, which must stay in place
 * until the reply is encoded.
 */
#include "snmp_agent.h"

#include <cstdint>

#include "snmp/snmp_v1.h"

namespace pelk::sim {

namespace {

using snmp::Bytes;
using snmp::Field;

constexpr std::size_t kMaxDatagram = 65507;  // the most a UDP datagram over IPv4 holds
constexpr unsigned kLoggedNames = 4;  // of a request's objects, in its log line

// The first octet holds two numbers: 0x2B is 43 = 40 * 1 + 3, so 1.3.
const Bytes kSysDescrOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};  // 1.3.6.1.2.1.1.1.0

// Dotted text of an encoded object identifier, for the request log.
std::string OidText(const Field &oid) {
  std::string text;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < oid.length; ++i) {
    // Seven bits per octet, the top bit meaning that more follow: 86 8D 20 gives (6 * 128 + 13) *
    // 128 + 32 = 100000.
    value = value << 7 | (oid.content[i] & 0x7F);
    // Going on only below 2^32 keeps the next shift within 64 bits, however long the identifier
    // is.
    if ((oid.content[i] & 0x80) != 0 && value < (std::uint64_t{1} << 32)) continue;
    if ((oid.content[i] & 0x80) != 0) return text + "(bad identifier)";
    if (text.empty()) {
      // The first number is 0, 1 or 2, and only under 2 may the second exceed 39: 43 gives 1.3,
      // but 1079 gives 2.999.
      const std::uint64_t first = value < 80 ? value / 40 : 2;
      text = std::to_string(first) + "." + std::to_string(value - 40 * first);
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return value == 0 && !text.empty() ? text : text + "(bad identifier)";
}

}  // namespace

bool AnswerSnmpGet(const unsigned char *data, std::size_t len, const std::string &sysDescr,
                   std::vector<unsigned char> *reply, std::string *note) {
  snmp::MessageView request;
  std::size_t badBinding = 0;
  switch (snmp::DecodeMessage(data, len, snmp::kGetRequest, &request, &badBinding)) {
    case snmp::DecodeStatus::Ok: break;
    case snmp::DecodeStatus::NotOneMessage: *note = "malformed: not one SEQUENCE"; return false;
    case snmp::DecodeStatus::BadMessage: *note = "malformed: message"; return false;
    case snmp::DecodeStatus::NotVersion1: *note = "ignored: not SNMPv1"; return false;
    case snmp::DecodeStatus::OtherPdu: *note = "ignored: not a GetRequest"; return false;
    case snmp::DecodeStatus::BadPdu: *note = "malformed: GetRequest"; return false;
    case snmp::DecodeStatus::BadBinding:
      *note = "malformed: variable binding " + std::to_string(badBinding);
      return false;
  }

  Bytes answered;
  unsigned unknownAt = 0;  // the first binding of an unknown object, from 1
  std::string asked;
  unsigned n = 0;
  for (const snmp::VarBind &binding : request.bindingList) {
    ++n;
    // Names beyond the fourth are replaced by one ",...", so a request with many objects cannot
    // flood the log.
    if (n <= kLoggedNames) asked += (asked.empty() ? "" : ",") + OidText(binding.name);
    if (n == kLoggedNames + 1) asked += ",...";
    if (binding.name.Content() != kSysDescrOid) {
      // Only the first unknown object is reported, but the loop goes on to collect names for the
      // note.
      if (unknownAt == 0) unknownAt = n;
      continue;
    }
    const Bytes answer = snmp::BindingField(binding.name, snmp::kOctetString, Bytes(sysDescr.begin(), sysDescr.end()));
    answered.insert(answered.end(), answer.begin(), answer.end());
  }

  // On an error the bindings go back as they came (RFC 1157, 4.1.2).
  *note = "get " + (asked.empty() ? std::string("(no objects)") : asked);
  // One unknown object fails the whole request: with sysDescr.0 first and an unknown one second,
  // the error index is 2 and no description is sent.
  if (unknownAt != 0) {
    *reply = snmp::EncodeGetResponse(request, snmp::kNoSuchName, static_cast<std::int32_t>(unknownAt),
                                     request.bindings.Whole());
    *note += ": noSuchName";
  } else {
    *reply = snmp::EncodeGetResponse(request, snmp::kNoError, 0, snmp::Tlv(snmp::kSequence, answered));
  }
  // A small request may name sysDescr.0 many times. With a 255-byte text each answer takes some
  // 270 bytes, so 250 of them no longer fit.
  if (reply->size() > kMaxDatagram) {
    *reply = snmp::EncodeGetResponse(request, snmp::kTooBig, 0, request.bindings.Whole());
    *note += ": tooBig";
  }
  return true;
}

}  // namespace pelk::sim
