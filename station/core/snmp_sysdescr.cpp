#include "snmp_sysdescr.h"

#include <algorithm>
#include <iterator>

namespace pelk::station {
namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kObjectId = 0x06;
constexpr unsigned char kGetRequest = 0xA0;
constexpr unsigned char kGetResponse = 0xA2;
constexpr unsigned char kSysDescrOid[] = {0x2B, 6, 1, 2, 1, 1, 1, 0};

void PutLength(std::vector<unsigned char> *out, std::size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char bytes[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) bytes[count++] = static_cast<unsigned char>(rest & 0xFF);
  out->push_back(static_cast<unsigned char>(0x80 | count));
  while (count > 0) out->push_back(bytes[--count]);
}

std::vector<unsigned char> Tlv(unsigned char tag, const std::vector<unsigned char> &content) {
  std::vector<unsigned char> out{tag};
  PutLength(&out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<unsigned char> Integer(std::int32_t value) {
  std::vector<unsigned char> content;
  for (int shift = 24; shift >= 0; shift -= 8) content.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
  // The shortest two's complement form.
  while (content.size() > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) ||
                                (content[0] == 0xFF && (content[1] & 0x80)))) {
    content.erase(content.begin());
  }
  return Tlv(kInteger, content);
}

void Append(std::vector<unsigned char> *out, const std::vector<unsigned char> &more) {
  out->insert(out->end(), more.begin(), more.end());
}

// A bounded reader of one TLV after another.
struct Reader {
  const unsigned char *at;
  const unsigned char *end;

  bool Next(unsigned char tag, Reader *content) {
    if (end - at < 2 || at[0] != tag) return false;
    const unsigned char *p = at + 1;
    std::size_t length = *p++;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || static_cast<std::size_t>(end - p) < count) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | *p++;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    *content = Reader{p, p + length};
    at = p + length;
    return true;
  }

  bool Int(std::int32_t *value) {
    Reader content{};
    if (!Next(kInteger, &content) || content.end == content.at || content.end - content.at > 4) return false;
    std::uint32_t bits = (content.at[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (const unsigned char *p = content.at; p < content.end; ++p) bits = (bits << 8) | *p;
    *value = static_cast<std::int32_t>(bits);
    return true;
  }
};

}  // namespace

std::vector<unsigned char> BuildSysDescrRequest(const std::string &community, std::int32_t requestId) {
  std::vector<unsigned char> binding = Tlv(kObjectId, {std::begin(kSysDescrOid), std::end(kSysDescrOid)});
  Append(&binding, Tlv(kNull, {}));
  std::vector<unsigned char> pdu = Integer(requestId);
  Append(&pdu, Integer(0));  // error-status
  Append(&pdu, Integer(0));  // error-index
  Append(&pdu, Tlv(kSequence, Tlv(kSequence, binding)));
  std::vector<unsigned char> message = Integer(0);  // version-1
  Append(&message, Tlv(kOctetString, {community.begin(), community.end()}));
  Append(&message, Tlv(kGetRequest, pdu));
  return Tlv(kSequence, message);
}

bool ParseSysDescrResponse(const unsigned char *data, std::size_t length, std::int32_t requestId,
                           std::string *descr) {
  Reader datagram{data, data + length};
  Reader message{}, community{}, pdu{}, list{}, binding{}, oid{}, value{};
  std::int32_t version = -1, id = 0, status = -1, index = 0;
  if (!datagram.Next(kSequence, &message) || !message.Int(&version) || version != 0 ||
      !message.Next(kOctetString, &community) || !message.Next(kGetResponse, &pdu) || !pdu.Int(&id) ||
      id != requestId || !pdu.Int(&status) || status != 0 || !pdu.Int(&index) || !pdu.Next(kSequence, &list) ||
      !list.Next(kSequence, &binding) || !binding.Next(kObjectId, &oid) ||
      oid.end - oid.at != static_cast<std::ptrdiff_t>(sizeof kSysDescrOid) ||
      !std::equal(oid.at, oid.end, kSysDescrOid) || !binding.Next(kOctetString, &value)) {
    return false;
  }
  descr->assign(value.at, value.end);
  return true;
}

}  // namespace pelk::station
