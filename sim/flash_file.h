// The simulated flash on disk, as Intel HEX, through the link library's
// record loop and writer.
#pragma once

#include <string>
#include <vector>

namespace pelk::sim {

// Reads an Intel HEX file into bytes (address 0 up to the highest address
// written; gaps 0xFF). False with *error when it cannot be read or loaded.
bool ReadHexFile(const std::string &path, std::vector<unsigned char> *bytes, std::string *error);

// Writes all bytes as Intel HEX (at most 0x10000), through a temporary file
// renamed into place so a reader never sees half a file.
bool WriteHexFile(const std::string &path, const std::vector<unsigned char> &bytes,
                  std::string *error);

}  // namespace pelk::sim
