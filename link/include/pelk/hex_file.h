// Reads an Intel HEX file into a flash image through the record loop, line
// by line, and says how it ended; each front end reports in its own words.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pelk/flash_image.h"

namespace pelk {

enum class HexFileStatus {
  Loaded,         // the image holds the file; FlashMemUse is its length
  CannotOpen,     // missing, unreadable, or no regular file on a disk
  NoRecord,       // not even the first line could be read
  FormatError,    // line lineNumber is malformed
  ChecksumError,  // line lineNumber has a wrong checksum (residual)
  NoMemory,       // the image could not grow
};

struct HexFileResult {
  HexFileStatus status = HexFileStatus::CannotOpen;
  // The line a read ended on: the malformed line, the line with the wrong
  // checksum, or the line that could not be read (readFailed).
  int lineNumber = 0;
  bool readFailed = false;    // reading stopped at lineNumber, before an end record
  bool complete = false;      // Loaded through an end record (or the data-record limit)
  std::string line;           // that line as read (FormatError, ChecksumError)
  unsigned char residual = 0;  // the 8-bit sum of a ChecksumError
};

// Opens path (UTF-8) in byte mode: the lines reach the record loop exactly as
// they are in the file. A directory, a device or a pipe is no firmware file.
HexFileResult ReadHexFile(const char *path, FlashImage &image);
// The same, reading the whole file into *bytes first and parsing those
// bytes, so that a hash of *bytes is the hash of exactly what was parsed.
HexFileResult ReadHexFileBytes(const char *path, FlashImage &image, std::vector<unsigned char> *bytes);
// The same for a stream already open.
HexFileResult ReadHexStream(std::FILE *file, FlashImage &image);

}  // namespace pelk
