/*
 * Builds the SNMP request for one fixed object and accepts a reply only when its request id,
 * status, first binding's name and value type all fit.
 */
#include "snmp_sysdescr.h"

#include "snmp/snmp_v1.h"

namespace pelk::station {
namespace {
// BER packs the first two arcs into one byte: 1 * 40 + 3 = 43 = 0x2B.
const snmp::Bytes kSysDescrOid = {0x2B, 6, 1, 2, 1, 1, 1, 0};  // 1.3.6.1.2.1.1.1.0
}  // namespace

std::vector<unsigned char> BuildSysDescrRequest(const std::string &community, std::int32_t requestId) {
  return snmp::EncodeGetRequest(community, requestId, {kSysDescrOid});
}

bool ParseSysDescrResponse(const unsigned char *data, std::size_t length, std::int32_t requestId,
                           std::string *descr) {
  snmp::MessageView response;
  if (snmp::DecodeMessage(data, length, snmp::kGetResponse, &response) != snmp::DecodeStatus::Ok ||
      response.requestIdValue != requestId || response.errorStatus != snmp::kNoError ||
      response.bindingList.empty())
    return false;
  const snmp::VarBind &first = response.bindingList.front();
  if (first.name.Content() != kSysDescrOid || first.value.tag != snmp::kOctetString) return false;
  // Copied by length, unescaped; *descr changes only on success.
  descr->assign(first.value.content, first.value.content + first.value.length);
  return true;
}

}  // namespace pelk::station
