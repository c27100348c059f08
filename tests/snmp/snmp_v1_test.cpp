// SNMPv1 Get and GetResponse: a request decoded as an agent sees it, the
// answer built from it decoded as the asker sees it, and the messages that
// are refused, each with where they went wrong.
#include "snmp/snmp_v1.h"

#include <gtest/gtest.h>

#include <string>

namespace pelk::snmp {
namespace {

// Builds SNMPv1 messages from their parts and checks what the decoder reads from them and at which
// layer it gives up. In the first test the decoded request drives the answer: its binding names go
// into the new list, and EncodeGetResponse takes the view itself, so the response repeats its
// request-id and community before being decoded in turn. The second test swaps one part of a good
// message per row and compares the status and the number of the bad binding. DecodeMessage is told
// which PDU tag to expect, so the same bytes can pass or be refused.
const Bytes kSysDescr = {0x2B, 6, 1, 2, 1, 1, 1, 0};
// Both names are bare contents, without tag and length: they compare directly with name.Content()
// and need Tlv(kObjectId, ...) around them to become a field.
const Bytes kSysName = {0x2B, 6, 1, 2, 1, 1, 5, 0};

TEST(SnmpV1, GetThenGetResponseRoundTrip) {
  // The four octets of the request-id all differ, so a lost or swapped one shows up in the
  // comparison.
  const Bytes request = EncodeGetRequest("private", 0x01020304, {kSysDescr, kSysName});
  MessageView get;
  ASSERT_EQ(DecodeMessage(request.data(), request.size(), kGetRequest, &get), DecodeStatus::Ok);
  EXPECT_EQ(get.requestIdValue, 0x01020304);
  EXPECT_EQ(get.community.Content(), (Bytes{'p', 'r', 'i', 'v', 'a', 't', 'e'}));
  EXPECT_EQ(get.errorStatus, 0);
  ASSERT_EQ(get.bindingList.size(), 2u);
  EXPECT_EQ(get.bindingList[0].name.Content(), kSysDescr);
  EXPECT_EQ(get.bindingList[1].name.Content(), kSysName);
  EXPECT_EQ(get.bindingList[1].value.tag, kNull);

  const std::string text = "PELK app 2.1";
  // The names come from the decoded request, not from the constants, so this also checks that a
  // decoded field can be encoded again. The values differ in length, 12 and 2 octets.
  const Bytes list = Tlv(kSequence, Cat({BindingField(get.bindingList[0].name, kOctetString, Bytes(text.begin(), text.end())),
                                         BindingField(get.bindingList[1].name, kOctetString, {'u', '7'})}));
  const Bytes response = EncodeGetResponse(get, kNoError, 0, list);
  MessageView answer;
  ASSERT_EQ(DecodeMessage(response.data(), response.size(), kGetResponse, &answer), DecodeStatus::Ok);
  EXPECT_EQ(answer.requestIdValue, 0x01020304);
  EXPECT_EQ(answer.community.Whole(), get.community.Whole());
  ASSERT_EQ(answer.bindingList.size(), 2u);
  EXPECT_EQ(answer.bindingList[0].value.tag, kOctetString);
  EXPECT_EQ(answer.bindingList[0].value.Content(), Bytes(text.begin(), text.end()));
  EXPECT_EQ(answer.bindingList[1].name.Content(), kSysName);

  // The same response is not a request, nor the request a response.
  EXPECT_EQ(DecodeMessage(response.data(), response.size(), kGetRequest, &get), DecodeStatus::OtherPdu);
  EXPECT_EQ(DecodeMessage(request.data(), request.size(), kGetResponse, &answer), DecodeStatus::OtherPdu);

  // An error answer gives the bindings back as they came.
  const Bytes error = EncodeGetResponse(get, kNoSuchName, 2, get.bindings.Whole());
  // The error-index counts bindings from 1, so 2 means the second name; the successful response
  // above carries 0.
  ASSERT_EQ(DecodeMessage(error.data(), error.size(), kGetResponse, &answer), DecodeStatus::Ok);
  EXPECT_EQ(answer.errorStatus, kNoSuchName);
  EXPECT_EQ(answer.errorIndex, 2);
  EXPECT_EQ(answer.bindings.Whole(), get.bindings.Whole());
}

TEST(SnmpV1, MalformedMessagesSayWhereTheyFail) {
  // A message from its parts, short lengths throughout.
  const auto message = [](const Bytes &version, const Bytes &pdu) {
    // Tlv works out the outer length again for each message, so a changed part leaves the framing
    // valid and the decoder has to find the fault further in.
    return Tlv(kSequence, Cat({version, Tlv(kOctetString, {'p'}), pdu}));
  };
  const auto pdu = [](std::uint8_t tag, const Bytes &bindings) {
    // Takes the contents of the binding list and wraps them in the SEQUENCE itself.
    return Tlv(tag, Cat({IntegerField(9), IntegerField(0), IntegerField(0), Tlv(kSequence, bindings)}));
  };
  const Bytes v1 = IntegerField(0);
  const Bytes binding = Tlv(kSequence, Cat({Tlv(kObjectId, kSysDescr), Tlv(kNull, {})}));
  const Bytes good = message(v1, pdu(kGetRequest, binding));
  // The rows go from the outside in: framing, message fields, version, PDU tag, PDU fields,
  // bindings. Each layer has a status of its own.
  struct {
    const char *what;
    Bytes bytes;
    DecodeStatus status;
    // Position of the refused binding, counted from 1, or 0 when the fault is not in a binding. A
    // good binding followed by an INTEGER gives 2.
    std::size_t badBinding;
  } cases[] = {
      {"the good one", good, DecodeStatus::Ok, 0},
      {"empty", {}, DecodeStatus::NotOneMessage, 0},
      {"a trailing byte", Cat({good, {0x00}}), DecodeStatus::NotOneMessage, 0},
      {"the message cut short", Bytes(good.begin(), good.end() - 1), DecodeStatus::NotOneMessage, 0},
      {"a SET, not a SEQUENCE", Cat({{0x31}, Bytes(good.begin() + 1, good.end())}), DecodeStatus::NotOneMessage, 0},
      {"no community", Tlv(kSequence, Cat({v1, pdu(kGetRequest, binding)})), DecodeStatus::BadMessage, 0},
      {"a field after the PDU", Tlv(kSequence, Cat({v1, Tlv(kOctetString, {}), pdu(kGetRequest, binding), v1})),
       DecodeStatus::BadMessage, 0},
      {"SNMPv2c", message(IntegerField(1), pdu(kGetRequest, binding)), DecodeStatus::NotVersion1, 0},
      {"GetNextRequest", message(v1, pdu(0xA1, binding)), DecodeStatus::OtherPdu, 0},
      {"no error-index", message(v1, Tlv(kGetRequest, Cat({IntegerField(9), IntegerField(0), Tlv(kSequence, binding)}))),
       DecodeStatus::BadPdu, 0},
      {"a five-octet request-id",
       message(v1, Tlv(kGetRequest, Cat({Tlv(kInteger, {1, 2, 3, 4, 5}), IntegerField(0), IntegerField(0),
                                         Tlv(kSequence, binding)}))),
       DecodeStatus::BadPdu, 0},
      {"a binding that is no SEQUENCE", message(v1, pdu(kGetRequest, Cat({binding, IntegerField(1)}))),
       DecodeStatus::BadBinding, 2},
      {"a binding without value", message(v1, pdu(kGetRequest, Tlv(kSequence, Tlv(kObjectId, kSysDescr)))),
       DecodeStatus::BadBinding, 1},
      {"an empty name", message(v1, pdu(kGetRequest, Tlv(kSequence, Cat({Tlv(kObjectId, {}), Tlv(kNull, {})})))),
       DecodeStatus::BadBinding, 1},
      {"a name that is no OBJECT IDENTIFIER",
       message(v1, pdu(kGetRequest, Tlv(kSequence, Cat({Tlv(kOctetString, kSysDescr), Tlv(kNull, {})})))),
       DecodeStatus::BadBinding, 1},
  };
  for (const auto &c : cases) {
    MessageView view;
    // Set afresh for each row, so a number from an earlier row cannot satisfy a later one.
    std::size_t badBinding = 0;
    EXPECT_EQ(DecodeMessage(c.bytes.data(), c.bytes.size(), kGetRequest, &view, &badBinding), c.status) << c.what;
    EXPECT_EQ(badBinding, c.badBinding) << c.what;
  }
  // Every cut of the good message is refused, never read past.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // A copy of its own, so the octets that follow the cut in the good message are not there to be
    // read by mistake. The lengths run from 0 to one octet short of the whole.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    MessageView view;
    EXPECT_NE(DecodeMessage(cut.data(), cut.size(), kGetRequest, &view), DecodeStatus::Ok) << n;
  }
}

}  // namespace
}  // namespace pelk::snmp
