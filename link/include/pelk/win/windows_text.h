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

// UTF-16 from the system (a command line, a host name) as UTF-8. An unpaired
// surrogate, which Windows lets names hold, becomes U+FFFD: the text is
// shown, logged or taken as it was typed, never refused.
std::string Utf8FromWide(const wchar_t *wide, std::size_t length);
std::string Utf8FromWide(const wchar_t *nulTerminated);

// The system's words for error (FormatMessage), without the line end;
// empty when the system has none.
std::string WindowsErrorWords(DWORD error);

}  // namespace pelk
