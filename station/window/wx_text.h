// UTF-8 text (ours and the station's) to and from the toolkit's strings.
#pragma once

#include <wx/string.h>

#include <string>

namespace pelk::stationgui {

inline wxString Wx(const std::string &utf8) { return wxString::FromUTF8(utf8.c_str()); }

inline std::string Utf8(const wxString &text) {
  const wxScopedCharBuffer bytes = text.utf8_str();  // points into text, which outlives it
  return std::string(bytes.data(), bytes.length());
}

}  // namespace pelk::stationgui
