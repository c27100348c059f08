// The application's SNMP agent, byte for byte: the GetResponse to a
// well-formed SNMPv1 GetRequest, and no answer to anything else.
#include "snmp_agent.h"

#include <gtest/gtest.h>

#include "../diag/snmp_answer.h"
#include "snmp_request.h"

namespace pelk::sim {
namespace {

using diagtest::Bytes;
using diagtest::Cat;
using diagtest::Text;
using diagtest::Tlv;

// Checks AnswerSnmpGet directly, without sockets, against messages built field by field. The small
// builders nest into each other: Binding wraps an object and its value, and Message wraps the
// bindings in a PDU and adds version and community. One table pairs requests with the exact reply
// and log note. The other holds requests that must get no reply, most of them one change away from
// a good message.
const Bytes kSysDescr = test::kSysDescrOid;
// 1.3.6.1.2.1.1.5.0, a well-formed name that the agent does not serve; the first octet 2B packs 1
// and 3 as 1 * 40 + 3.
const Bytes kSysName = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00};
const Bytes kNull = {0x05, 0x00};
const Bytes kRequestId = Tlv(0x02, {0xF7, 0xAB, 0x53, 0x48});  // the diagnostics' request-id
constexpr char kText[] = "PELK 2.1 (build 7)";

// Lengths over 127 take the long form (the agent writes no longer content).
int Form(const Bytes &content) { return content.size() > 0xFF ? 2 : content.size() > 0x7F ? 1 : 0; }
// Picks the length form from the content size: 127 bytes give form 0, 128 give 1 and 256 give 2.
// Tests of unusual encodings call Tlv with a form of their own.
Bytes T(std::uint8_t tag, const Bytes &content) { return Tlv(tag, content, Form(content)); }

// The value must be encoded already: kNull in a request, a tagged string in an answer.
Bytes Binding(const Bytes &oid, const Bytes &value) { return T(0x30, Cat({T(0x06, oid), value})); }

// A whole message: version 0, community "public", and a PDU of request-id, error
// status and index, and the bindings.
Bytes Message(std::uint8_t pduTag, const Bytes &bindings, std::uint8_t status = 0, std::uint8_t index = 0,
              const Bytes &requestId = kRequestId) {
  // The request-id goes in as a whole encoded field, so a case can pass one of a wrong length
  // while the lengths around it stay right.
  const Bytes pdu = T(pduTag, Cat({requestId, T(0x02, {status}), T(0x02, {index}), T(0x30, bindings)}));
  return T(0x30, Cat({T(0x02, {0x00}), T(0x04, Text("public")), pdu}));
}

TEST(SnmpAgent, AnswersGetRequests) {
  const Bytes descr = Binding(kSysDescr, T(0x04, Text(kText)));
  const Bytes manyGets = [] {
    Bytes b;
    // A binding takes 14 bytes, so 300 of them make a list of 4200. With the longest text in place
    // of each NULL, the answer outgrows a datagram.
    for (int i = 0; i < 300; ++i) b = Cat({b, Binding(kSysDescr, kNull)});
    return b;
  }();
  // All lengths in the long form, a short request-id, another community.
  const auto longForm = [](const Bytes &bindings) {
    // Each length here has the long form even where the short one would do, so a reply that
    // encoded these fields anew would differ from the expected bytes.
    const Bytes pdu = Tlv(0xA0, Cat({Tlv(0x02, {0x05}, 1), Tlv(0x02, {0}, 1), Tlv(0x02, {0}, 1), Tlv(0x30, bindings, 1)}), 1);
    return Tlv(0x30, Cat({Tlv(0x02, {0}, 1), Tlv(0x04, Text("private-ro"), 1), pdu}), 1);
  };
  const Bytes longBindings = Cat({Tlv(0x30, Cat({Tlv(0x06, kSysDescr, 1), Tlv(0x05, {}, 1)}), 1),
                                  Tlv(0x30, Cat({Tlv(0x06, kSysName, 1), Tlv(0x05, {}, 1)}), 1)});
  // Its fields come back as they came, in the long form; the agent's own
  // fields in the short one.
  const Bytes longFormReply = T(
      0x30, Cat({Tlv(0x02, {0}, 1), Tlv(0x04, Text("private-ro"), 1),
                 T(0xA2, Cat({Tlv(0x02, {0x05}, 1), T(0x02, {2}), T(0x02, {2}), Tlv(0x30, longBindings, 1)}))}));
  const std::string longText(kMaxSysDescrLength, 'v');
  // The two numbers after the bindings in Message are error status and index. An unknown object
  // gives status 2 and its position counted from 1, so index 2 when the second is unknown; an
  // answer too big gives 1 and 0. In both cases the bindings return unchanged. The note names at
  // most four objects before "...".
  const struct {
    const char *name;
    Bytes request;
    std::string text;
    Bytes reply;
    std::string note;
  } cases[] = {
      {"sysDescr.0", test::SnmpGetRequest(kSysDescr), kText, Message(0xA2, descr), "get 1.3.6.1.2.1.1.1.0"},
      {"empty text", test::SnmpGetRequest(kSysDescr), "", Message(0xA2, Binding(kSysDescr, T(0x04, {}))),
       "get 1.3.6.1.2.1.1.1.0"},
      {"longest text", test::SnmpGetRequest(kSysDescr), longText,
       Message(0xA2, Binding(kSysDescr, T(0x04, Text(longText)))), "get 1.3.6.1.2.1.1.1.0"},
      {"other object", test::SnmpGetRequest(diagtest::kFirstOid), kText,
       Message(0xA2, Binding(diagtest::kFirstOid, kNull), 2, 1), "get 1.3.6.1.3.120.2.2: noSuchName"},
      {"twice sysDescr.0", Message(0xA0, Cat({Binding(kSysDescr, kNull), Binding(kSysDescr, kNull)})), kText,
       Message(0xA2, Cat({descr, descr})), "get 1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.1.0"},
      {"second unknown, bindings as they came", longForm(longBindings), kText, longFormReply,
       "get 1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.5.0: noSuchName"},
      {"no bindings", Message(0xA0, {}), kText, Message(0xA2, {}), "get (no objects)"},
      {"answer past a datagram", Message(0xA0, manyGets), std::string(kMaxSysDescrLength, 'v'),
       Message(0xA2, manyGets, 1, 0), "get 1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.1.0,"
                                      "1.3.6.1.2.1.1.1.0,...: tooBig"},
  };
  for (const auto &c : cases) {
    Bytes reply;
    std::string note;
    // True means that there is a reply to send, which includes replies with an error status.
    EXPECT_TRUE(AnswerSnmpGet(c.request.data(), c.request.size(), c.text, &reply, &note)) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_EQ(note, c.note) << c.name;
  }
}

TEST(SnmpAgent, DropsWhatIsNotAWellFormedV1GetRequest) {
  const Bytes good = test::SnmpGetRequest(kSysDescr);
  // The patched offsets count on the layout of good: a 2-byte header, 3 bytes of version and 8 of
  // community put the version value at 4 and the PDU tag at 13. The case with three length octets
  // still gives the true length, 41, so only the form of the length is at fault.
  std::vector<std::pair<std::string, Bytes>> bad = {
      {"empty", {}},
      {"trailing byte", Cat({good, {0x00}})},
      {"not a SEQUENCE", Cat({{0x31}, Bytes(good.begin() + 1, good.end())})},
      {"SNMPv2c", [&] { Bytes b = good; b[4] = 1; return b; }()},
      {"GetNextRequest", [&] { Bytes b = good; b[13] = 0xA1; return b; }()},
      {"indefinite length", Cat({{0x30, 0x80}, Bytes(good.begin() + 2, good.end()), {0, 0}})},
      {"three length octets", Cat({{0x30, 0x83, 0, 0, 41}, Bytes(good.begin() + 2, good.end())})},
      {"length past the end", [&] { Bytes b = good; b[1] += 1; return b; }()},
      {"empty request-id", Message(0xA0, Binding(kSysDescr, kNull), 0, 0, Tlv(0x02, {}))},
      {"five-octet request-id", Message(0xA0, Binding(kSysDescr, kNull), 0, 0, Tlv(0x02, {1, 2, 3, 4, 5}))},
      {"binding without value", Message(0xA0, T(0x30, T(0x06, kSysDescr)))},
      {"binding with a third field", Message(0xA0, T(0x30, Cat({T(0x06, kSysDescr), kNull, kNull})))},
      {"empty identifier", Message(0xA0, Binding({}, kNull))},
      {"INTEGER among the bindings", Message(0xA0, Cat({Binding(kSysDescr, kNull), T(0x02, {1})}))},
      {"no bindings list", T(0x30, Cat({T(0x02, {0}), T(0x04, Text("public")),
                                        T(0xA0, Cat({kRequestId, T(0x02, {0}), T(0x02, {0})}))}))},
  };
  // Adds every cut of the 43-byte message from 1 to 42 bytes, so each field is broken off at some
  // point; the cut to nothing is the "empty" case above.
  for (std::size_t n = 1; n < good.size(); ++n) bad.emplace_back("first " + std::to_string(n) + " bytes", Bytes(good.begin(), good.begin() + n));
  for (const auto &[name, request] : bad) {
    Bytes reply;
    std::string note;
    EXPECT_FALSE(AnswerSnmpGet(request.data(), request.size(), kText, &reply, &note)) << name;
    EXPECT_TRUE(reply.empty()) << name;
    // A dropped request must still leave a note that says something, while the reply stays empty.
    EXPECT_FALSE(note.empty()) << name;
  }
}

}  // namespace
}  // namespace pelk::sim
