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

std::string LogPane::EventLine(const station::StationEvent &event) {
  // The local time of day: the operator's clock on the wall.
  const std::time_t seconds = static_cast<std::time_t>(event.utcMs / 1000);
  char time[16] = "--:--:--";
  if (const std::tm *local = std::localtime(&seconds)) std::strftime(time, sizeof time, "%H:%M:%S", local);
  std::string line = time;
  line += " ";
  line += station::StationEventKindName(event.kind);
  if (!event.slot.empty()) line += " [" + PrintableText(event.slot) + "]";
  line += " " + PrintableText(event.text);
  return line;
}

void LogPane::AddEvents(const std::vector<station::StationEvent> &events) {
  std::vector<std::string> lines;
  lines.reserve(events.size());
  for (const station::StationEvent &event : events) lines.push_back(EventLine(event));
  AddLines(lines);
}

void LogPane::AddLine(const std::string &text) { AddLines({text}); }

void LogPane::AddLines(const std::vector<std::string> &lines) {
  if (lines.empty()) return;
  const int added = static_cast<int>(lines.size());
  if (lines_ + added > kMaxLines) {
    // Drop the oldest at once, a fifth more than needed: one removal now
    // and then instead of one per line.
    const int drop = std::min(lines_, lines_ + added - kMaxLines + kMaxLines / 5);
    const wxString all = GetValue();
    std::size_t cut = 0;
    for (int dropped = 0; dropped < drop; ++dropped) {
      const std::size_t end = all.find('\n', cut);
      if (end == wxString::npos) break;
      cut = end + 1;
    }
    Remove(0, static_cast<long>(cut));
    lines_ -= drop;
  }
  // One append for the batch: the text view lays itself out once.
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  AppendText(wxString::FromUTF8(text.c_str()));
  lines_ += added;
  ShowPosition(GetLastPosition());  // the newest line in view
}

}  // namespace pelk::stationgui
