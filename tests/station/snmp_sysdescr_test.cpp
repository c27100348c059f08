// The boot check's SNMP exchange, byte for byte: the sysDescr request, and
// which answers give the running version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp_sysdescr.h"

namespace pelk::station {
namespace {

// A GetResponse as an agent builds it, from its parts.
std::vector<unsigned char> Response(std::int32_t id, int status, const std::vector<unsigned char> &oid,
                                    unsigned char valueTag, const std::string &value) {
  // Byte by byte: GCC 12's -Warray-bounds misreads an insert into a
  // two-byte vector at -O2.
  const auto tlv = [](unsigned char tag, const std::vector<unsigned char> &content) {
    // The length goes into a single byte, the short form, which is right only up to 127 bytes of
    // content. The longest message built here has 53; a much longer value would need the long
    // form.
    std::vector<unsigned char> out;
    out.push_back(tag);
    out.push_back(static_cast<unsigned char>(content.size()));
    for (unsigned char byte : content) out.push_back(byte);
    return out;
  };
  const auto cat = [](const std::vector<std::vector<unsigned char>> &parts) {
    std::vector<unsigned char> out;
    for (const auto &part : parts) {
      for (unsigned char byte : part) out.push_back(byte);
    }
    return out;
  };
  // Always four bytes, high byte first: 77 becomes 00 00 00 4D.
  const std::vector<unsigned char> idBytes = {static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                                              static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
  // One name and value pair. It is wrapped in a second sequence below, because a PDU carries a
  // list of such pairs.
  const auto binding = tlv(0x30, cat({tlv(0x06, oid), tlv(valueTag, {value.begin(), value.end()})}));
  const auto pdu = cat({tlv(0x02, idBytes), tlv(0x02, {static_cast<unsigned char>(status)}), tlv(0x02, {0}),
                        tlv(0x30, binding)});
  // Version 0 is SNMPv1, and the tag 0xA2 marks the PDU as a GetResponse.
  return tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), tlv(0xA2, pdu)}));
}

// The first byte packs the two leading numbers, 1 * 40 + 3 = 0x2B; the final 0 names the single
// instance.
const std::vector<unsigned char> kSysDescr = {0x2B, 6, 1, 2, 1, 1, 1, 0};

TEST(SysDescr, TheRequestAsksSysDescrWithTheCommunity) {
  // The lengths nest: the pair holds 10 + 2 = 0x0C bytes, the list 0x0E, the PDU 6 + 3 + 3 + 16 =
  // 0x1C and the message 3 + 9 + 30 = 0x2A. A longer community changes only the message's length
  // and its own.
  const std::vector<unsigned char> request = BuildSysDescrRequest("private", 0x01020304);
  const std::vector<unsigned char> expected = {
      0x30, 0x2A, 0x02, 0x01, 0x00, 0x04, 0x07, 'p',  'r',  'i',  'v',  'a',  't',  'e',  0xA0, 0x1C,
      0x02, 0x04, 0x01, 0x02, 0x03, 0x04, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
      0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
  EXPECT_EQ(request, expected);
}

TEST(SysDescr, OnlyTheAnswerToOurRequestGivesTheText) {
  struct Case {
    const char *what;
    std::vector<unsigned char> bytes;
    bool ok;
  };
  const std::vector<unsigned char> good = Response(77, 0, kSysDescr, 0x04, "PELK app 2.1");
  // Most refusals change one thing in the good answer, so each points at one test in the parser.
  // The last claims 0x7FFFFFFF bytes in a six-byte buffer, which must be refused before anything
  // is read by that length.
  std::vector<Case> cases = {
      {"the answer", good, true},
      {"another request's", Response(78, 0, kSysDescr, 0x04, "x"), false},
      {"an error status", Response(77, 2, kSysDescr, 0x04, ""), false},
      {"another object", Response(77, 0, {0x2B, 6, 1, 2, 1, 1, 5, 0}, 0x04, "x"), false},
      {"not a string", Response(77, 0, kSysDescr, 0x02, "\x01"), false},
      {"cut short", std::vector<unsigned char>(good.begin(), good.end() - 3), false},
      {"empty", {}, false},
      {"a length past the end", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const Case &c : cases) {
    std::string descr;
    EXPECT_EQ(ParseSysDescrResponse(c.bytes.data(), c.bytes.size(), 77, &descr), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(descr, "PELK app 2.1");
    }
  }
}

}  // namespace
}  // namespace pelk::station
