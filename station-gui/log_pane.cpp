/*
 * Turns station events into single text lines and keeps a bounded number of them in a read-only
 * text control. AddEvent only formats; its line goes through AddLine, which trims, appends and
 * counts. lines_ stands for the lines in the control, so text has to be added through AddLine
 * alone.
 */
#include "log_pane.h"

#include <wx/settings.h>

#include <ctime>

#include "pelk/printable_text.h"

namespace pelk::stationgui {

LogPane::LogPane(wxWindow *parent)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 140),
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT);
  font.SetPointSize(std::max(9, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize()));
  SetFont(font);
}

void LogPane::AddEvent(const station::StationEvent &event) {
  // The local time of day: the operator's clock on the wall.
  const std::time_t seconds = static_cast<std::time_t>(event.utcMs / 1000);
  // Stays as dashes when localtime cannot convert the time.
  char time[16] = "--:--:--";
  if (const std::tm *local = std::localtime(&seconds)) std::strftime(time, sizeof time, "%H:%M:%S", local);
  std::string line = time;
  line += " ";
  line += station::StationEventKindName(event.kind);
  if (!event.slot.empty()) line += " [" + PrintableText(event.slot) + "]";
  line += " " + PrintableText(event.text);
  AddLine(line);
}

void LogPane::AddLine(const std::string &text) {
  // With 500 lines present, the next call drops 100 and ends at 401.
  if (lines_ >= kMaxLines) {
    // Drop the oldest fifth at once: one removal instead of one per line.
    const wxString all = GetValue();
    std::size_t cut = 0;
    for (int dropped = 0; dropped < kMaxLines / 5; ++dropped) {
      const std::size_t end = all.find('\n', cut);
      if (end == wxString::npos) break;
      cut = end + 1;
    }
    Remove(0, static_cast<long>(cut));
    lines_ -= kMaxLines / 5;
  }
  AppendText(wxString::FromUTF8(text.c_str()) + wxT("\n"));
  // One per call, so text must hold no line break of its own.
  ++lines_;
}

}  // namespace pelk::stationgui
