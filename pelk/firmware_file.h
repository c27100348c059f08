// The firmware file of flash and verify, read by the same Intel HEX reader
// as flasher-cli's, with its texts for what is wrong.
#pragma once

#include <string>
#include <vector>

namespace pelk::app {

// The image's bytes from address 0. False with *error (one or more lines for
// standard error, each ending in a newline) when the file is unusable.
bool LoadFirmware(const std::string &path, std::vector<unsigned char> *image, std::string *error);

}  // namespace pelk::app
