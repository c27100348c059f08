/*
 * Reads a file in chunks of 4096 bytes into a local string and hands it to the caller only once
 * the whole file was read, so a failure leaves *bytes untouched.
 */
#include "pelk/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk {

bool ReadWholeFile(const std::string &path, std::string *bytes, std::string *error) {
  std::FILE *file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "Cannot open file: " + PrintableText(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = "file read error: " + PrintableText(path);
    return false;
  }
  *bytes = std::move(text);
  return true;
}

}  // namespace pelk
