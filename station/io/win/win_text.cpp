#include "win_text.h"

namespace pelk::station {

std::string WindowsErrorText(const std::string &what, const std::string &path, DWORD error) {
  std::string words = WindowsErrorWords(error);
  if (!words.empty() && words.back() == '.') words.pop_back();
  return what + " " + path + ": " + (words.empty() ? "error" : words) + " (error " + std::to_string(error) + ")";
}

}  // namespace pelk::station
