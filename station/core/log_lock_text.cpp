#include "log_lock_text.h"

namespace pelk::station {

std::string LockRefusalText(const std::string &folder, const std::string &holderText) {
  std::string digits;
  for (char c : holderText) {
    if (c < '0' || c > '9') break;
    digits += c;
  }
  std::string text = "another station is running on the log folder " + folder;
  if (!digits.empty()) text += " (process " + digits + ")";
  return text + ": one station at a time may use a log folder";
}

}  // namespace pelk::station
