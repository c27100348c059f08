// Firmware files for the GUI tests.
#pragma once

#include <string>
#include <vector>

namespace pelk::guitest {

// n bytes of a recognisable pattern (never all 0xFF).
std::vector<unsigned char> PatternBytes(unsigned n, unsigned seed = 0);
// Intel HEX text of bytes from address 0, 16-byte records, end record.
std::string HexText(const std::vector<unsigned char> &bytes);
// One data record at address with its checksum (upper-case).
std::string HexRecord(unsigned address, const std::vector<unsigned char> &bytes);
// Writes content to path and sets its modification time to mtime (seconds).
void WriteFileWithTime(const std::string &path, const std::string &content, long mtime);

}  // namespace pelk::guitest
