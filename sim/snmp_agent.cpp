/*
 * Peels a datagram layer by layer and builds the answer from the inside out. AnswerSnmpGet opens
 * each layer with its own FieldReader, bounded by the content of the field around it, and rejects
 * a layer that has bytes left over. Fields point into the caller's datagram, which has to stay in
 * place until the reply is built. Tlv, Integer and Cat return new byte strings, and no state is
 * kept between calls.
 */
#include "snmp_agent.h"

#include <cstdint>

namespace pelk::sim {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kObjectId = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kGetRequest = 0xA0;
constexpr unsigned char kGetResponse = 0xA2;
constexpr int kAnyTag = -1;

constexpr unsigned char kTooBig = 1;
constexpr unsigned char kNoSuchName = 2;
constexpr std::size_t kMaxDatagram = 65507;  // the most a UDP datagram over IPv4 holds
constexpr unsigned kLoggedNames = 4;  // of a request's objects, in its log line

const Bytes kSysDescrOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};  // 1.3.6.1.2.1.1.1.0

// One field of the request: tag and length octets, then its content.
struct Field {
  // start is the tag octet and content the first octet after the length, so Whole() repeats a
  // field exactly as received, length encoding included.
  const unsigned char *start = nullptr;
  const unsigned char *content = nullptr;
  std::size_t length = 0;
  unsigned char tag = 0;
  Bytes Whole() const { return Bytes(start, content + length); }
  Bytes Content() const { return Bytes(content, content + length); }
};

// Reads the fields of [at, end) one after another, never past end.
class FieldReader {
 public:
  FieldReader(const unsigned char *at, std::size_t len) : at_(at), end_(at + len) {}
  explicit FieldReader(const Field &f) : FieldReader(f.content, f.length) {}
  bool Done() const { return at_ == end_; }

  // The next field when its tag is tag (or any for kAnyTag) and it lies
  // wholly inside; definite lengths of up to two length octets only (a
  // datagram holds no more).
  bool Next(int tag, Field *f) {
    const std::size_t left = static_cast<std::size_t>(end_ - at_);
    if (left < 2 || (tag != kAnyTag && at_[0] != tag)) return false;
    std::size_t header = 2, length = at_[1];
    if ((length & 0x80) != 0) {
      // A set high bit makes the low seven bits a count of length octets: 82 01 00 gives octets 2,
      // length 256 and header 4. A count of 0 would be the indefinite form.
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 2 || left < 2 + octets) return false;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) length = length << 8 | at_[2 + i];
      header += octets;
    }
    // header is at most left here, so the subtraction cannot wrap. at_ moves only after this
    // check, and a failed Next leaves the reader where it was.
    if (length > left - header) return false;
    f->start = at_;
    f->tag = at_[0];
    f->content = at_ + header;
    f->length = length;
    at_ += header + length;
    return true;
  }

 private:
  const unsigned char *at_;
  const unsigned char *end_;
};

Bytes Tlv(unsigned char tag, const Bytes &content) {
  Bytes out = {tag};
  const std::size_t n = content.size();
  // Below 128 the length is its own octet; 300 takes two octets and goes out as 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    int octets = 0;
    for (std::size_t rest = n; rest != 0; rest >>= 8) ++octets;
    out.push_back(static_cast<unsigned char>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// An INTEGER of a non-negative value, in as few octets as it takes.
Bytes Integer(unsigned value) {
  Bytes content = {static_cast<unsigned char>(value & 0xFF)};
  // A first octet of 0x80 or more would read as negative, so a zero goes in front: 200 becomes 00
  // C8, while 300 is 01 2C.
  for (value >>= 8; value != 0 || content.front() >= 0x80; value >>= 8)
    content.insert(content.begin(), static_cast<unsigned char>(value & 0xFF));
  return Tlv(kInteger, content);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Dotted text of an encoded object identifier, for the request log.
std::string OidText(const Field &oid) {
  std::string text;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < oid.length; ++i) {
    value = value << 7 | (oid.content[i] & 0x7F);
    // Each octet adds seven bits, high ones first: 86 48 gives 6 * 128 + 72 = 840. Stopping once
    // an unfinished arc reaches 2^32 keeps the shift within 64 bits.
    if ((oid.content[i] & 0x80) != 0 && value < (std::uint64_t{1} << 32)) continue;
    if ((oid.content[i] & 0x80) != 0) return text + "(bad identifier)";
    if (text.empty()) {
      // The first number packs two arcs as 40 * first + second: 43 is 1.3, and anything from 80 up
      // belongs to 2, so 120 is 2.40.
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

// *note is set on every path; *reply is written only when the result is true.
bool AnswerSnmpGet(const unsigned char *data, std::size_t len, const std::string &sysDescr,
                   std::vector<unsigned char> *reply, std::string *note) {
  Field message, version, community, pdu, requestId, errorStatus, errorIndex, bindings;
  FieldReader datagram(data, len);
  if (!datagram.Next(kSequence, &message) || !datagram.Done()) {
    *note = "malformed: not one SEQUENCE";
    return false;
  }
  FieldReader top(message);
  if (!top.Next(kInteger, &version) || !top.Next(kOctetString, &community) ||
      !top.Next(kAnyTag, &pdu) || !top.Done()) {
    *note = "malformed: message";
    return false;
  }
  if (version.length != 1 || version.content[0] != 0) {
    *note = "ignored: not SNMPv1";
    return false;
  }
  if (pdu.tag != kGetRequest) {
    *note = "ignored: not a GetRequest";
    return false;
  }
  FieldReader fields(pdu);
  // The request-id is copied into the reply undecoded. The two error fields must be present, but
  // their values are not looked at.
  if (!fields.Next(kInteger, &requestId) || !fields.Next(kInteger, &errorStatus) ||
      !fields.Next(kInteger, &errorIndex) || !fields.Next(kSequence, &bindings) || !fields.Done() ||
      requestId.length == 0 || requestId.length > 4) {
    *note = "malformed: GetRequest";
    return false;
  }

  Bytes answered;
  unsigned unknownAt = 0;  // the first binding of an unknown object, from 1
  std::string asked;
  FieldReader list(bindings);
  for (unsigned n = 1; !list.Done(); ++n) {
    Field binding, name, value;
    if (!list.Next(kSequence, &binding)) {
      *note = "malformed: variable bindings";
      return false;
    }
    FieldReader pair(binding);
    if (!pair.Next(kObjectId, &name) || !pair.Next(kAnyTag, &value) || !pair.Done() ||
        name.length == 0) {
      *note = "malformed: variable binding " + std::to_string(n);
      return false;
    }
    if (n <= kLoggedNames) asked += (asked.empty() ? "" : ",") + OidText(name);
    if (n == kLoggedNames + 1) asked += ",...";
    if (name.Content() != kSysDescrOid) {
      // The loop goes on after an unknown object, so a malformed binding further on still drops
      // the whole request.
      if (unknownAt == 0) unknownAt = n;
      continue;
    }
    const Bytes text(sysDescr.begin(), sysDescr.end());
    const Bytes answer = Tlv(kSequence, Cat({name.Whole(), Tlv(kOctetString, text)}));
    answered.insert(answered.end(), answer.begin(), answer.end());
  }

  // On an error the bindings go back as they came (RFC 1157, 4.1.2).
  const auto respond = [&](unsigned char status, unsigned index, const Bytes &bindingList) {
    const Bytes body = Cat({requestId.Whole(), Integer(status), Integer(index), bindingList});
    *reply = Tlv(kSequence, Cat({version.Whole(), community.Whole(), Tlv(kGetResponse, body)}));
  };
  *note = "get " + (asked.empty() ? std::string("(no objects)") : asked);
  if (unknownAt != 0) {
    respond(kNoSuchName, unknownAt, bindings.Whole());
    *note += ": noSuchName";
  } else {
    respond(0, 0, Tlv(kSequence, answered));
  }
  // A short request can ask for sysDescr many times: with 255 characters of text, a binding of 14
  // octets comes back as 272, so 241 of them pass the limit. The second respond replaces the first
  // reply.
  if (reply->size() > kMaxDatagram) {
    respond(kTooBig, 0, bindings.Whole());
    *note += ": tooBig";
  }
  return true;
}

}  // namespace pelk::sim
