// BER (ITU-T X.690) as SNMP uses it: definite lengths, one tag octet, and a
// reader that never reads past its bytes. Every length is checked against
// what is there, the long form takes at most kMaxLengthOctets octets, and
// constructed fields nest at most kMaxDepth deep. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelk::snmp {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr int kAnyTag = -1;

// The long form's most length octets a field may have: two hold any length
// a datagram can carry (65507 bytes over IPv4).
constexpr int kMaxLengthOctets = 2;
// The deepest nesting a reader enters (an SNMP message needs four).
constexpr int kMaxDepth = 8;

enum class LengthStatus { Ok, Unsupported, PastEnd };

// The length rule of the definite forms: a first octet below 0x80 is the
// length (one octet); otherwise its low seven bits give k further octets,
// most significant first (1 + k octets). k above 4 and the reserved 0xFF
// are Unsupported; octets past avail are PastEnd. 0x80 (the indefinite
// form's) reads as length 0 here; Reader refuses it.
LengthStatus DecodeLength(const std::uint8_t *p, std::size_t avail, std::uint32_t *length, int *octets);

// An INTEGER's content as big-endian two's complement; of a longer content
// only the low 32 bits remain, and an empty one is 0.
std::int32_t DecodeInteger(const std::uint8_t *content, std::size_t length);

// One field in the reader's bytes: where it starts, its tag, its content.
struct Field {
  const std::uint8_t *start = nullptr;
  const std::uint8_t *content = nullptr;
  std::size_t length = 0;
  std::uint8_t tag = 0;
  Bytes Whole() const { return Bytes(start, content + length); }
  Bytes Content() const { return Bytes(content, content + length); }
};

// Reads the fields of a byte range one after another.
class Reader {
 public:
  Reader() = default;
  Reader(const std::uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}
  bool Done() const { return at_ == end_; }

  // The next field when its tag is tag (any with kAnyTag), its length
  // definite, of at most kMaxLengthOctets, and it lies wholly inside. False
  // otherwise, and the reader stays where it was.
  bool Next(int tag, Field *field);
  // The next field (of tag) entered: *inside reads its content, one level
  // deeper (and *field is the field, when given); false past kMaxDepth.
  bool Enter(int tag, Reader *inside, Field *field = nullptr);
  // The next field as an INTEGER of 1 to 4 content octets.
  bool Integer(std::int32_t *value, Field *field = nullptr);

 private:
  Reader(const std::uint8_t *data, std::size_t size, int depth) : at_(data), end_(data + size), depth_(depth) {}
  const std::uint8_t *at_ = nullptr;
  const std::uint8_t *end_ = nullptr;
  int depth_ = 0;
};

// Writing: a tag, the shortest length and the content.
Bytes Tlv(std::uint8_t tag, const Bytes &content);
// An INTEGER in its shortest two's complement form.
Bytes IntegerField(std::int32_t value);
// The parts one after another.
Bytes Cat(std::initializer_list<Bytes> parts);

}  // namespace pelk::snmp
