/*
 * Decodes Intel HEX records, one line per call, into a FlashImage. FeedLine checks the framing
 * first, then stores data bytes while summing them and growing the image as addresses demand. The
 * checksum is tested last, so a record that fails it has already changed the image.
 */
#include "pelk/hex_record_loop.h"

#include <utility>

namespace pelk {

namespace {

constexpr std::size_t kHeaderChars = 9;        // ':' NN AAAA TT
constexpr std::size_t kMinRecordChars = 11;    // header and checksum, no data

// Length of the line without its line end characters.
std::size_t ContentLength(const char *line, std::size_t length) {
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  return length;
}

}  // namespace

HexRecordLoop::HexRecordLoop(FlashImage &image, HexCharCompare compare,
                             std::function<void()> afterByteStored)
    : image_(image), compare_(compare), afterByteStored_(std::move(afterByteStored)) {}

RecordResult HexRecordLoop::FeedLine(const char *line, std::size_t length) {
  RecordResult result;
  const std::size_t content = ContentLength(line, length);
  if (content == 0 || line[0] != ':' || content < kMinRecordChars) {
    result.status = RecordStatus::FormatError;
    return result;
  }
  auto pair = [&](std::size_t pos) { return CharFromHex(line[pos], line[pos + 1], compare_); };

  const unsigned count = pair(1);
  const unsigned char addrHigh = pair(3);
  const unsigned char addrLow = pair(5);
  const unsigned char type = pair(7);

  if (type == 0x01) {
    result.status = RecordStatus::Finished;  // count, address and checksum are not examined
    return result;
  }
  // A count of 16 needs 11 + 32 = 43 characters; characters beyond the needed length are ignored.
  if (type != 0x00 || content < kMinRecordChars + 2 * count) {
    result.status = RecordStatus::FormatError;
    return result;
  }

  unsigned sum = (count + addrHigh + addrLow + type) & 0xFF;
  unsigned address = addrHigh * 256u + addrLow;
  for (unsigned k = 0; k < count; ++k) {
    // One growth step may not reach a distant address, so this repeats until the address fits.
    while (address >= image_.FlashMemSize) {
      if (!extendMemory(&image_.FlashMem, &image_.FlashMemSize,
                        image_.FlashMemSize + kImageGrowStep)) {
        result.status = RecordStatus::NoMemory;
        return result;
      }
    }
    const unsigned char byte = pair(kHeaderChars + 2 * k);
    sum = (sum + byte) & 0xFF;
    image_.FlashMem[address] = static_cast<char>(byte);
    ++address;
    // Tracks the highest end reached, so a later record at a lower address does not reduce it.
    if (static_cast<int>(address) > image_.FlashMemUse) image_.FlashMemUse = static_cast<int>(address);
    // The hook may let other code grow or replace the buffer: the next
    // iteration reads image_ afresh.
    if (afterByteStored_) afterByteStored_();
  }
  // The checksum byte brings the sum to 0 modulo 256: for ":0100000041BE", 01 + 41 + BE = 0x100,
  // leaving 0.
  sum = (sum + pair(kHeaderChars + 2 * count)) & 0xFF;
  if (sum != 0) {
    result.status = RecordStatus::ChecksumError;
    result.residual = static_cast<unsigned char>(sum);
    return result;
  }
  // Tested before the decrement, so the record that finds 0 here has itself been stored.
  if (dataRecordsLeft_ == 0) {
    result.status = RecordStatus::Finished;
    return result;
  }
  --dataRecordsLeft_;
  return result;
}

}  // namespace pelk
