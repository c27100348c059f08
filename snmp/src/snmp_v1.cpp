/*
 * Reads and builds version 1 SNMP messages as nested tag-length-value fields. DecodeMessage opens
 * the layers from the outside in (datagram, message, PDU, binding list) and accepts no bytes left
 * over in any of them. The encoders go the other way, from the innermost field outwards, and a
 * response reuses fields of the decoded request.
 */
#include "snmp/snmp_v1.h"

namespace pelk::snmp {

DecodeStatus DecodeMessage(const std::uint8_t *data, std::size_t size, std::uint8_t pduTag, MessageView *message,
                           std::size_t *badBinding) {
  Reader datagram(data, size), top, pdu, list;
  if (!datagram.Enter(kSequence, &top) || !datagram.Done()) return DecodeStatus::NotOneMessage;
  std::int32_t version = -1;
  if (!top.Integer(&version, &message->version) || !top.Next(kOctetString, &message->community) ||
      !top.Enter(kAnyTag, &pdu, &message->pdu) || !top.Done())
    return DecodeStatus::BadMessage;
  // Tested before the PDU's tag and body, so another version gives NotVersion1 whatever its PDU
  // holds. Some of message's fields are filled by now: only an Ok result makes it complete.
  if (version != 0) return DecodeStatus::NotVersion1;
  if (message->pdu.tag != pduTag) return DecodeStatus::OtherPdu;
  if (!pdu.Integer(&message->requestIdValue, &message->requestId) || !pdu.Integer(&message->errorStatus) ||
      !pdu.Integer(&message->errorIndex) || !pdu.Enter(kSequence, &list, &message->bindings) || !pdu.Done())
    return DecodeStatus::BadPdu;
  message->bindingList.clear();
  for (std::size_t n = 1; !list.Done(); ++n) {
    Reader pair;
    VarBind binding;
    if (!list.Enter(kSequence, &pair) || !pair.Next(kObjectId, &binding.name) ||
        !pair.Next(kAnyTag, &binding.value) || !pair.Done() || binding.name.length == 0) {
      // Counted from 1, as SNMP's error index is: if the third pair is malformed, n is 3 and
      // bindingList keeps the two before it.
      if (badBinding != nullptr) *badBinding = n;
      return DecodeStatus::BadBinding;
    }
    message->bindingList.push_back(binding);
  }
  return DecodeStatus::Ok;
}

Bytes EncodeGetRequest(const std::string &community, std::int32_t requestId, const std::vector<Bytes> &oids) {
  Bytes list;
  for (const Bytes &oid : oids) list = Cat({list, Tlv(kSequence, Cat({Tlv(kObjectId, oid), Tlv(kNull, {})}))});
  const Bytes pdu = Cat({IntegerField(requestId), IntegerField(kNoError), IntegerField(0), Tlv(kSequence, list)});
  return Tlv(kSequence, Cat({IntegerField(0), Tlv(kOctetString, Bytes(community.begin(), community.end())),
                             Tlv(kGetRequest, pdu)}));
}

// bindingList goes in as it stands, so it must already be a whole sequence field; EncodeGetRequest
// wraps its list itself.
Bytes EncodeGetResponse(const MessageView &request, std::int32_t errorStatus, std::int32_t errorIndex,
                        const Bytes &bindingList) {
  const Bytes pdu =
      Cat({request.requestId.Whole(), IntegerField(errorStatus), IntegerField(errorIndex), bindingList});
  return Tlv(kSequence, Cat({request.version.Whole(), request.community.Whole(), Tlv(kGetResponse, pdu)}));
}

Bytes BindingField(const Field &name, std::uint8_t valueTag, const Bytes &value) {
  return Tlv(kSequence, Cat({name.Whole(), Tlv(valueTag, value)}));
}

}  // namespace pelk::snmp
