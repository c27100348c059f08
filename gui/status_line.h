// The status bar has room for one line: a text of several lines is shown
// with its lines trimmed and joined by single spaces, empty lines dropped.
#pragma once

#include <wx/string.h>

wxString StatusLine(const wxString &text);
