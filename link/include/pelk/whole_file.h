// A small text file (a devices list, a configuration) read whole.
#pragma once

#include <string>

namespace pelk {

// Reads the file at path (UTF-8) into *bytes. False with *error, "Cannot
// open file: NAME: reason" or "file read error: NAME", when it cannot.
bool ReadWholeFile(const std::string &path, std::string *bytes, std::string *error);

}  // namespace pelk
