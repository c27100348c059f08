// pelk-sim's SNMP agent over an arbitrary datagram: it never reads past the
// request, its note is plain text, and an answer is one SEQUENCE that fits
// a datagram and holds the text asked for only when asked. The same bytes
// decoded as a GetResponse (the station's sysDescr client): every field it
// gives lies inside them, and an answer the agent made decodes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "snmp/snmp_v1.h"
#include "snmp_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  pelk::snmp::MessageView response;
  if (pelk::snmp::DecodeMessage(data, size, pelk::snmp::kGetResponse, &response) == pelk::snmp::DecodeStatus::Ok) {
    for (const pelk::snmp::VarBind &binding : response.bindingList) {
      FUZZ_CHECK(binding.value.content >= data && binding.value.content + binding.value.length <= data + size);
      FUZZ_CHECK(binding.name.length > 0);
    }
  }
  std::vector<unsigned char> reply;
  std::string note;
  const bool answered = pelk::sim::AnswerSnmpGet(data, size, "PELK fuzz", &reply, &note);
  FUZZ_CHECK(!note.empty());
  for (unsigned char c : note) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  if (!answered) {
    FUZZ_CHECK(reply.empty());
    return 0;
  }
  FUZZ_CHECK(reply.size() >= 2 && reply.size() <= 65507);
  FUZZ_CHECK(reply[0] == 0x30);
  FUZZ_CHECK(note.rfind("get ", 0) == 0);
  FUZZ_CHECK(pelk::snmp::DecodeMessage(reply.data(), reply.size(), pelk::snmp::kGetResponse, &response) ==
             pelk::snmp::DecodeStatus::Ok);
  return 0;
}
