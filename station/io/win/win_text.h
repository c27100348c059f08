// UTF-8 paths to the wide-character calls, and Windows errors as text, for
// the station's Windows files.
#pragma once

#include <windows.h>

#include <string>

namespace pelk::station {

// Empty when utf8 is not valid UTF-8.
std::wstring WidePath(const std::string &utf8);

// "what path: the system's words (error N)"
std::string WindowsErrorText(const std::string &what, const std::string &path, DWORD error);

}  // namespace pelk::station
