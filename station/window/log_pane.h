// The recent events, one line each with the time, the slot and the kind,
// newest last; the oldest go once there are more than a screenful's worth
// of pages. Text from devices and files shows non-printable bytes as \xHH.
#pragma once

#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "station_snapshot.h"

namespace pelk::stationgui {

class LogPane : public wxTextCtrl {
 public:
  static constexpr int kMaxLines = 500;

  explicit LogPane(wxWindow *parent);

  void AddEvents(const std::vector<station::StationEvent> &events);
  // A line of the window's own (a start failure, dropped events), its
  // outside parts escaped by the caller.
  void AddLine(const std::string &text);
  void AddLines(const std::vector<std::string> &lines);
  // "12:34:56 unit [A] pass (attempt 1)"
  static std::string EventLine(const station::StationEvent &event);
  int Lines() const { return lines_; }

 private:
  int lines_ = 0;
};

}  // namespace pelk::stationgui
