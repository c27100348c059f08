// The recent events, one line each with the time, the slot and the kind,
// newest last; the oldest go once there are more than a screenful's worth
// of pages. Text from devices and files shows non-printable bytes as \xHH.
#pragma once

#include <wx/textctrl.h>

#include <string>

#include "station_snapshot.h"

namespace pelk::stationgui {

class LogPane : public wxTextCtrl {
 public:
  static constexpr int kMaxLines = 500;

  explicit LogPane(wxWindow *parent);

  void AddEvent(const station::StationEvent &event);
  // A line of the window's own (a start failure, dropped events), its
  // outside parts escaped by the caller.
  void AddLine(const std::string &text);
  int Lines() const { return lines_; }

 private:
  int lines_ = 0;
};

}  // namespace pelk::stationgui
