/*
 * Makes byte patterns, turns them into Intel HEX text through the backup writer or record by
 * record, and stores text under a chosen modification time.
 */
#include "hex_fixture.h"

#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pelk/backup_writer.h"

namespace pelk::guitest {

std::vector<unsigned char> PatternBytes(unsigned n, unsigned seed) {
  std::vector<unsigned char> bytes(n);
  // The mask keeps bytes below 0x80, so none is 0xFF; i >> 8 makes successive 256-byte pages
  // differ.
  for (unsigned i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + seed * 13 + (i >> 8)) & 0x7F);
  return bytes;
}

std::string HexText(const std::vector<unsigned char> &bytes) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  WriteIntelHex(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  // Closing flushes the stream, which makes text and size final; the buffer remains ours to free.
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

std::string HexRecord(unsigned address, const std::vector<unsigned char> &bytes) {
  char piece[16];
  unsigned sum = unsigned(bytes.size()) + (address >> 8) + (address & 0xFF);
  std::snprintf(piece, sizeof piece, ":%02X%04X00", unsigned(bytes.size()), address);
  std::string line = piece;
  for (unsigned char b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X", b);
    line += piece;
    sum += b;
  }
  // The outer modulo turns 256 into 0: a sum of 0x100 gives "00", not "100".
  std::snprintf(piece, sizeof piece, "%02X", (256 - sum % 256) % 256);
  return line + piece + "\r\n";
}

void WriteFileWithTime(const std::string &path, const std::string &content, long mtime) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // The stream has closed by now, so no late write can replace this time.
  utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  utime(path.c_str(), &times);
}

}  // namespace pelk::guitest
