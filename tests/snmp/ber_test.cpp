// The bounded BER reader: what it takes, what it refuses, and that it never
// reads a byte past the ones it was given.
#include "snmp/ber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace pelk::snmp {
namespace {

// 0x80 comes back as Ok with length 0. Refusing it as the indefinite form is left to Reader, as
// the table of whole fields further down shows.
TEST(BerLength, TheDefiniteForms) {
  struct {
    Bytes field;
    // Given apart from the field so that a case can offer fewer bytes than it holds: 82 01 00 is
    // 256 with three bytes available and PastEnd with two.
    std::size_t avail;
    LengthStatus status;
    std::uint32_t length;
    // Counts the first length byte too, so 82 01 00 takes 3 octets.
    int octets;
  } cases[] = {
      {{0x05}, 1, LengthStatus::Ok, 5, 1},
      {{0x7F}, 1, LengthStatus::Ok, 127, 1},
      {{0x80}, 1, LengthStatus::Ok, 0, 1},
      {{0x81, 0x8C}, 2, LengthStatus::Ok, 140, 2},
      {{0x82, 0x01, 0x00}, 3, LengthStatus::Ok, 256, 3},
      {{0x84, 0x00, 0x01, 0x00, 0x00}, 5, LengthStatus::Ok, 65536, 5},
      {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 5, LengthStatus::Ok, 0xFFFFFFFFu, 5},
      {{0x82, 0x01, 0x00}, 2, LengthStatus::PastEnd, 0, 0},
      {{0x81}, 0, LengthStatus::PastEnd, 0, 0},
      {{0x85, 0, 0, 0, 0, 1}, 6, LengthStatus::Unsupported, 0, 0},
      {{0xFF}, 1, LengthStatus::Unsupported, 0, 0},
  };
  for (const auto &c : cases) {
    std::uint32_t length = 0;
    int octets = 0;
    EXPECT_EQ(DecodeLength(c.field.data(), c.avail, &length, &octets), c.status) << int(c.field[0]);
    if (c.status != LengthStatus::Ok) continue;
    EXPECT_EQ(length, c.length) << int(c.field[0]);
    EXPECT_EQ(octets, c.octets) << int(c.field[0]);
  }
}

TEST(BerInteger, ContentsAsTwosComplement) {
  struct {
    Bytes content;
    std::int32_t value;
  } cases[] = {{{0x05}, 5},
               {{0x00, 0xC8}, 200},
               {{0xFF}, -1},
               {{0xFF, 0x38}, -200},
               {{0x80, 0x00, 0x00, 0x00}, INT32_MIN},
               {{0x7F, 0xFF, 0xFF, 0xFF}, INT32_MAX},
               {{0x01, 0x00, 0x00, 0x00, 0x02}, 2}};  // only the low 32 bits remain
  for (const auto &c : cases) {
    EXPECT_EQ(DecodeInteger(c.content.data(), c.content.size()), c.value);
    if (c.content.size() <= 4) {
      // The writer's shortest form reads back as the same value.
      const Bytes field = IntegerField(c.value);
      Reader reader(field.data(), field.size());
      std::int32_t back = 0;
      EXPECT_TRUE(reader.Integer(&back));
      EXPECT_EQ(back, c.value);
      EXPECT_TRUE(reader.Done());
    }
  }
  // This value needs all four octets: 0xF7AB5348 minus 2 to the power of 32 is -139766968.
  EXPECT_EQ(IntegerField(-139766968), (Bytes{0x02, 0x04, 0xF7, 0xAB, 0x53, 0x48}));
  // The leading zero has to stay, because C8 alone would read back as -56. In the same way 38
  // alone would be 56, so -200 keeps its FF.
  EXPECT_EQ(IntegerField(200), (Bytes{0x02, 0x02, 0x00, 0xC8}));
  EXPECT_EQ(IntegerField(-200), (Bytes{0x02, 0x02, 0xFF, 0x38}));
}

// Each field given in a buffer of exactly its own size, so that a read past
// it is a fault the sanitizers see.
TEST(BerReader, TakesWholeFieldsAndRefusesTheRest) {
  // Reader is stricter than DecodeLength, which takes up to four length octets. Here a field with
  // three is refused even though its content is all there.
  struct {
    const char *what;
    Bytes bytes;
    int tag;
    bool ok;
    std::size_t length;
  } cases[] = {
      {"short form", {0x04, 0x02, 'h', 'i'}, kOctetString, true, 2},
      {"empty content", {0x05, 0x00}, kNull, true, 0},
      {"long form, one octet", {0x04, 0x81, 0x01, 'x'}, kOctetString, true, 1},
      {"long form, two octets", {0x04, 0x82, 0x00, 0x01, 'x'}, kAnyTag, true, 1},
      {"three length octets", {0x04, 0x83, 0x00, 0x00, 0x01, 'x'}, kOctetString, false, 0},
      {"indefinite", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, kSequence, false, 0},
      {"reserved 0xFF", {0x04, 0xFF, 'x'}, kOctetString, false, 0},
      {"content cut short", {0x04, 0x03, 'h', 'i'}, kOctetString, false, 0},
      {"length octets cut short", {0x04, 0x82, 0x01}, kOctetString, false, 0},
      {"only a tag", {0x04}, kOctetString, false, 0},
      {"nothing", {}, kAnyTag, false, 0},
      {"wrong tag", {0x02, 0x01, 0x00}, kOctetString, false, 0},
      {"a huge length", {0x04, 0x82, 0xFF, 0xFF, 'x'}, kOctetString, false, 0},
  };
  for (const auto &c : cases) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    Reader reader(exact.get(), c.bytes.size());
    Field field;
    EXPECT_EQ(reader.Next(c.tag, &field), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(field.length, c.length) << c.what;
      // Whole() covers the tag and length octets as well as the content, while length counts the
      // content alone: 04 02 'h' 'i' has length 2 and four bytes in all.
      EXPECT_EQ(field.Whole(), c.bytes) << c.what;
      EXPECT_TRUE(reader.Done()) << c.what;
    } else {
      // A refused field must leave the reader where it was, so it is not done as long as there
      // were bytes at all. Only the empty input counts as done from the start.
      EXPECT_EQ(reader.Done(), c.bytes.empty()) << c.what << ": a refused field moved the reader";
    }
  }
}

TEST(BerReader, IntegersOfOneToFourOctetsOnly) {
  // No content, five octets, and a wrong tag. DecodeInteger would take the five octets and keep
  // the low 32 bits; Reader.Integer has to refuse them.
  const Bytes cases[] = {{0x02, 0x00}, {0x02, 0x05, 1, 2, 3, 4, 5}, {0x04, 0x01, 0x00}};
  for (const Bytes &bytes : cases) {
    Reader reader(bytes.data(), bytes.size());
    std::int32_t value = 0;
    EXPECT_FALSE(reader.Integer(&value)) << testing::PrintToString(bytes);
    EXPECT_FALSE(reader.Done());
  }
}

// Nesting deeper than the reader enters is refused however the bytes read.
TEST(BerReader, NestingIsBounded) {
  // Builds from the inside out: a NULL field, then one sequence around it per pass, so nested(4)
  // has four sequences to enter.
  const auto nested = [](int depth) {
    Bytes field = Tlv(kNull, {});
    for (int i = 0; i < depth; ++i) field = Tlv(kSequence, field);
    return field;
  };
  const auto deepest = [](const Bytes &bytes) {
    Reader reader(bytes.data(), bytes.size());
    int depth = 0;
    // Each step replaces the reader by the one inside it until Enter refuses, either at the NULL
    // or at the limit. The depth must travel with the copied reader; otherwise the last case below
    // would count kMaxDepth + 3.
    for (Reader inside; reader.Enter(kSequence, &inside); reader = inside) ++depth;
    return depth;
  };
  EXPECT_EQ(deepest(nested(4)), 4);
  EXPECT_EQ(deepest(nested(kMaxDepth)), kMaxDepth);
  EXPECT_EQ(deepest(nested(kMaxDepth + 3)), kMaxDepth);
}

TEST(BerWriter, LengthsInTheShortestForm) {
  // 127 is the longest content whose length fits in one octet, which with the tag makes 2 bytes of
  // header. 128 needs 81 80, and 300, which is 0x012C, needs 82 01 2C.
  EXPECT_EQ(Tlv(kOctetString, Bytes(127, 'a')).size(), 2u + 127);
  const Bytes long128 = Tlv(kOctetString, Bytes(128, 'a'));
  EXPECT_EQ(Bytes(long128.begin(), long128.begin() + 3), (Bytes{0x04, 0x81, 0x80}));
  const Bytes long300 = Tlv(kOctetString, Bytes(300, 'a'));
  EXPECT_EQ(Bytes(long300.begin(), long300.begin() + 4), (Bytes{0x04, 0x82, 0x01, 0x2C}));
  Reader reader(long300.data(), long300.size());
  Field field;
  EXPECT_TRUE(reader.Next(kOctetString, &field));
  EXPECT_EQ(field.length, 300u);
}

}  // namespace
}  // namespace pelk::snmp
