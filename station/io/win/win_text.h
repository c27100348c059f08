// Windows errors as the station's texts say them, for its Windows files;
// names go to the wide-character calls through pelk/win/windows_text.h.
#pragma once

#include <string>

#include "pelk/win/windows_text.h"

namespace pelk::station {

// "what path: the system's words (error N)"
std::string WindowsErrorText(const std::string &what, const std::string &path, DWORD error);

}  // namespace pelk::station
