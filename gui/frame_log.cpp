// The frame's log output: catalogue lines in the chosen language, ready
// texts, and hex dumps of datagrams, routed by level to the log control and
// the status bar.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "projectFrm.h"
#include "status_line.h"

namespace {

// The formats come from the message catalogue, a fixed table of our own
// texts chosen by language at run time, so they cannot be literals here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// printf-style formatting of a catalogue text (UTF-8) into a wxString.
wxString FormatCatalogueText(const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return wxEmptyString;
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return wxString::FromUTF8(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

// va_start after an enum parameter, which clang flags: GCC's and clang's
// va_start find the variable arguments without looking at the last named
// parameter's type, and the catalogue call keeps its enum.
#pragma GCC diagnostic ignored "-Wvarargs"
void projectFrm::DoLangLog(LogLevel level, LogMessage message, ...) {
  va_list args;
  va_start(args, message);
  const wxString text = FormatCatalogueText(CatalogueText(message, LangRussian == 1), args);
  va_end(args);
  DoRealLog(level, text);
}
#pragma GCC diagnostic pop

void projectFrm::DoRealLog(LogLevel level, wxString text) {
  if (static_cast<int>(level) < kLogLevelShownBelow) WxMemoLog->AppendText(text);
  if (level == LL_STATUS) ShowStatus(text);
}

void projectFrm::ShowStatus(const wxString &text) { WxStatusBar1->SetStatusText(StatusLine(text), 0); }

void projectFrm::NetBytesDebug(const char *data, int len) {
  DoLangLog(LL_DEBUG, LM_TRAFFIC, len);
  // The separators follow the byte whose index is a multiple of 8 or 16, so
  // the first line holds 17 bytes and every later one 16.
  wxString dump;
  for (int i = 0; i < len; ++i) {
    dump += wxString::Format(wxT("%02X "), static_cast<unsigned>(static_cast<unsigned char>(data[i])));
    if (i > 0 && i % 8 == 0) dump += wxT(" ");
    if (i > 0 && i % 16 == 0) dump += wxT("\n");
  }
  dump += wxT("\n");
  WxMemoLog->AppendText(dump);
}
