/*
 * Reads and writes BER fields. Reader::Next does the bounds checks that Enter and Integer build
 * on, and a read that fails leaves the reader where it was. The writers build fields from the
 * inside out, as a field's length must be known before its content is put behind it.
 */
#include "snmp/ber.h"

namespace pelk::snmp {

LengthStatus DecodeLength(const std::uint8_t *p, std::size_t avail, std::uint32_t *length, int *octets) {
  if (avail < 1) return LengthStatus::PastEnd;
  if (p[0] < 0x80) {
    *length = p[0];
    *octets = 1;
    return LengthStatus::Ok;
  }
  const int k = p[0] & 0x7F;
  // Four octets are what the 32-bit value holds. For example, 82 01 0C has k = 2 and gives length
  // 268 in 3 octets.
  if (p[0] == 0xFF || k > 4) return LengthStatus::Unsupported;
  if (static_cast<std::size_t>(k) + 1 > avail) return LengthStatus::PastEnd;
  std::uint32_t value = 0;
  for (int i = 1; i <= k; ++i) value = (value << 8) | p[i];
  *length = value;
  *octets = 1 + k;
  return LengthStatus::Ok;
}

std::int32_t DecodeInteger(const std::uint8_t *content, std::size_t length) {
  if (length == 0) return 0;
  // The first octet carries the sign, so it is widened as signed: FF 7F becomes FFFFFFFF, then
  // FFFFFF7F, which is -129. The shifts work on unsigned values, where dropped high bits are well
  // defined.
  auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(content[0])));
  for (std::size_t i = 1; i < length; ++i) value = (value << 8) + content[i];
  return static_cast<std::int32_t>(value);
}

bool Reader::Next(int tag, Field *field) {
  const std::size_t left = static_cast<std::size_t>(end_ - at_);
  // The shortest field is two octets, a tag and a length of 0.
  if (left < 2 || (tag != kAnyTag && at_[0] != tag)) return false;
  std::uint32_t length = 0;
  int octets = 0;
  if (DecodeLength(at_ + 1, left - 1, &length, &octets) != LengthStatus::Ok) return false;
  // DecodeLength lets 0x80 through as length 0 and allows four length octets, so both are refused
  // here.
  if (at_[1] == 0x80 || octets > 1 + kMaxLengthOctets) return false;
  const std::size_t header = 1 + static_cast<std::size_t>(octets);
  // Compared with what is left, not added to a pointer, so a huge length cannot overflow. left -
  // header is not negative, as DecodeLength found its octets within the range.
  if (length > left - header) return false;
  field->start = at_;
  field->tag = at_[0];
  field->content = at_ + header;
  field->length = length;
  at_ += header + length;
  return true;
}

bool Reader::Enter(int tag, Reader *inside, Field *field) {
  // The outermost reader has depth 0, so eight nested fields can be entered and a ninth is
  // refused.
  if (depth_ >= kMaxDepth) return false;
  Field entered;
  if (!Next(tag, &entered)) return false;
  *inside = Reader(entered.content, entered.length, depth_ + 1);
  if (field != nullptr) *field = entered;
  return true;
}

bool Reader::Integer(std::int32_t *value, Field *field) {
  const std::uint8_t *const before = at_;
  Field read;
  if (!Next(kInteger, &read)) return false;
  if (read.length == 0 || read.length > 4) {
    // Next has already moved past the field, so its step is taken back.
    at_ = before;
    return false;
  }
  *value = DecodeInteger(read.content, read.length);
  if (field != nullptr) *field = read;
  return true;
}

Bytes Tlv(std::uint8_t tag, const Bytes &content) {
  Bytes out = {tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    int octets = 0;
    // Counts the octets the length needs: 268 takes two and is written as 82 01 0C.
    for (std::size_t rest = n; rest != 0; rest >>= 8) ++octets;
    out.push_back(static_cast<std::uint8_t>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes IntegerField(std::int32_t value) {
  Bytes content;
  for (int shift = 24; shift >= 0; shift -= 8) content.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  // Drops a leading octet only while the next one's top bit keeps the sign. -129 shrinks from FF
  // FF FF 7F to FF 7F, while 128 stays 00 80, since 80 alone would read as -128.
  while (content.size() > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) ||
                                (content[0] == 0xFF && (content[1] & 0x80)))) {
    content.erase(content.begin());
  }
  return Tlv(kInteger, content);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace pelk::snmp
