// SNMPv1 (RFC 1157) Get and GetResponse on the bounded BER reader: a
// message decoded into views of its fields (nothing copied, nothing read
// past the datagram), and the messages the project sends built. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "snmp/ber.h"

namespace pelk::snmp {

constexpr std::uint8_t kGetRequest = 0xA0;
constexpr std::uint8_t kGetResponse = 0xA2;
constexpr std::int32_t kNoError = 0;
constexpr std::int32_t kTooBig = 1;
constexpr std::int32_t kNoSuchName = 2;

struct VarBind {
  Field name;   // OBJECT IDENTIFIER, not empty
  Field value;  // any tag
};

// A decoded message. The fields point into the datagram, so an answer can
// give back version, community, request-id and bindings as they came.
struct MessageView {
  Field version, community, pdu, requestId, bindings;
  std::int32_t requestIdValue = 0;
  std::int32_t errorStatus = 0;
  std::int32_t errorIndex = 0;
  std::vector<VarBind> bindingList;
};

enum class DecodeStatus {
  Ok,
  NotOneMessage,  // the datagram is not exactly one SEQUENCE
  BadMessage,     // not version, community and a PDU
  NotVersion1,
  OtherPdu,       // a PDU, but not of the type asked for
  BadPdu,         // request-id, error-status, error-index, bindings
  BadBinding,     // *badBinding says which, from 1
};

// Decodes a message whose PDU is pduTag (kGetRequest, kGetResponse).
DecodeStatus DecodeMessage(const std::uint8_t *data, std::size_t size, std::uint8_t pduTag, MessageView *message,
                           std::size_t *badBinding = nullptr);

// A GetRequest for the encoded object identifiers (the contents of their
// OBJECT IDENTIFIER fields), each with the value NULL.
Bytes EncodeGetRequest(const std::string &community, std::int32_t requestId, const std::vector<Bytes> &oids);

// The GetResponse to request: its version, community and request-id as they
// came, the error status and index, and the encoded variable-binding list.
Bytes EncodeGetResponse(const MessageView &request, std::int32_t errorStatus, std::int32_t errorIndex,
                        const Bytes &bindingList);

// One variable binding: the object's name as it came, and its value.
Bytes BindingField(const Field &name, std::uint8_t valueTag, const Bytes &value);

}  // namespace pelk::snmp
