// The station's image: read once at start, hashed from the very bytes that
// were parsed, and checked against the pin before anything is sent.
#pragma once

#include <string>
#include <vector>

#include "log_record.h"

namespace pelk::station {

struct StationImage {
  std::string path;
  std::string name;                    // the file's name without its folder
  std::vector<unsigned char> content;  // the bytes to flash, from address 0
  std::string fileSha256;              // of the file as read
  std::string contentSha256;           // of content
  bool pinned = false;                 // a pin was given (and matched)
  bool pinOverridden = false;          // --override-pin: it replaced the configuration's pinned image

  // The image as every record names it.
  ImageInfo Info() const { return {name, content.size(), fileSha256, contentSha256, pinned, pinOverridden}; }
};

// Loads an Intel HEX file. pinnedSha256 (lowercase hex, or empty for no pin)
// must equal the file's hash. False with *error, one line, when the file is
// unusable or differs from the pin; *image is then untouched.
bool LoadStationImage(const std::string &path, const std::string &pinnedSha256, StationImage *image,
                      std::string *error);

}  // namespace pelk::station
