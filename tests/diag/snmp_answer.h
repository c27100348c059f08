// Builds SNMP answers byte by byte for the tests: any tag, short or long
// length forms, and the GetResponse layout around one value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diagtest {

using Bytes = std::vector<std::uint8_t>;

// Tag, length and content; longForm > 0 writes the length in that many
// further octets (81 8C, 82 01 00, ...).
// The result is sized once and filled in place: growing it by push_back and
// then insert lets GCC 12 at -O3 see a false array bound in the inlined copy.
inline Bytes Tlv(std::uint8_t tag, const Bytes &content, int longForm = 0) {
  const std::size_t n = content.size();
  const std::size_t header = 2 + static_cast<std::size_t>(longForm);
  Bytes out(header + n);
  out[0] = tag;
  if (longForm == 0) {
    out[1] = static_cast<std::uint8_t>(n);
  } else {
    out[1] = static_cast<std::uint8_t>(0x80 | longForm);
    for (int i = 0; i < longForm; ++i)
      out[2 + i] = static_cast<std::uint8_t>(n >> (8 * (longForm - 1 - i)));
  }
  std::copy(content.begin(), content.end(), out.begin() + static_cast<std::ptrdiff_t>(header));
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline const Bytes kFirstOid{0x2B, 0x06, 0x01, 0x03, 0x78, 0x02, 0x02};

// A GetResponse (or another PDU tag) for one binding; longForm applies to
// every length of the message.
inline Bytes Answer(const Bytes &value, std::uint8_t pduTag = 0xA2, int longForm = 0,
                    const Bytes &oid = kFirstOid) {
  const Bytes binding = Tlv(0x30, Cat({Tlv(0x06, oid, longForm), value}), longForm);
  const Bytes pdu = Tlv(pduTag,
                        Cat({Tlv(0x02, {0xF7, 0xAB, 0x53, 0x48}, longForm), Tlv(0x02, {0x00}, longForm),
                             Tlv(0x02, {0x00}, longForm), Tlv(0x30, binding, longForm)}),
                        longForm);
  return Tlv(0x30, Cat({Tlv(0x02, {0x00}, longForm), Tlv(0x04, Text("public"), longForm), pdu}), longForm);
}

inline Bytes Integer(const Bytes &content) { return Tlv(0x02, content); }

}  // namespace diagtest
