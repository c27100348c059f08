// Text at the edge of the Windows calls, for every Windows file of the
// project: UTF-8 to the wide (UTF-16) form the W calls take, and a Windows
// error code in the system's own words.
#pragma once

#include <windows.h>

#include <string>

namespace pelk {

// False when utf8 is not valid UTF-8 (a stray or missing continuation byte,
// an overlong form, a surrogate, past U+10FFFF) or holds a NUL, which would
// cut a name short: such text never becomes another name.
bool WideFromUtf8(const std::string &utf8, std::wstring *wide);

// The wide form, or an empty one when WideFromUtf8 refuses the text; for
// names, where an empty one fails the call that takes it.
std::wstring WideText(const std::string &utf8);

// The system's words for error (FormatMessage), without the line end;
// empty when the system has none.
std::string WindowsErrorWords(DWORD error);

}  // namespace pelk
