// The text both platforms' locks refuse a second station with.
#pragma once

#include <string>

namespace pelk::station {

// "another station is running on the log folder FOLDER (process N)";
// holderText is the lock file's content, the holder's process id when it
// could be read.
std::string LockRefusalText(const std::string &folder, const std::string &holderText);

}  // namespace pelk::station
