/*
 * Splits text at CR or LF and rebuilds it as one line.
 */
#include "status_line.h"

#include <wx/tokenzr.h>

wxString StatusLine(const wxString &text) {
  wxString line;
  wxStringTokenizer lines(text, wxT("\r\n"), wxTOKEN_STRTOK);
  while (lines.HasMoreTokens()) {
    wxString part = lines.GetNextToken();
    part.Trim(true).Trim(false);
    // wxTOKEN_STRTOK never yields empty tokens, but a whitespace-only line becomes empty once
    // trimmed.
    if (part.empty()) continue;
    if (!line.empty()) line += wxT(' ');
    line += part;
  }
  return line;
}
