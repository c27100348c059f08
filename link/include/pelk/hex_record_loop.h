// The Intel HEX record loop shared by both front ends. It is fed one line at
// a time and hands back what became of it; the caller reports in its own words.
#pragma once

#include <cstddef>
#include <functional>

#include "pelk/flash_image.h"
#include "pelk/hex_char.h"

namespace pelk {

enum class RecordStatus {
  Continue,       // line stored; feed the next one
  Finished,       // end record or data-record limit: reading ends successfully
  FormatError,    // no ':' at the start, a type other than 00/01, or a line too short
  ChecksumError,  // a data record whose 8-bit sum is not 0 (its bytes are stored)
  NoMemory,       // the image could not grow
};

struct RecordResult {
  RecordStatus status = RecordStatus::Continue;
  unsigned char residual = 0;  // the 8-bit sum of a ChecksumError
};

constexpr int kDataRecordLimit = 20000;

class HexRecordLoop {
 public:
  // afterByteStored runs after every stored data byte (the windowed loader
  // lets its event loop run there). The loop re-reads the image's buffer and
  // size after it, so the hook may grow or replace the buffer.
  explicit HexRecordLoop(FlashImage &image,
                         HexCharCompare compare = HexCharCompare::Unsigned,
                         std::function<void()> afterByteStored = {});

  // One line, with or without its line end. A result other than Continue
  // ends the load; feeding after that is a caller error.
  RecordResult FeedLine(const char *line, std::size_t length);

 private:
  FlashImage &image_;
  HexCharCompare compare_;
  std::function<void()> afterByteStored_;
  int dataRecordsLeft_ = kDataRecordLimit;
};

}  // namespace pelk
