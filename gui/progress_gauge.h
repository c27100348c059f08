// The run's progress bar. Its foreground colour is the colour of the bar
// itself; GTK 3 themes ignore a widget's foreground for that, so the colour
// is also given to the bar's own CSS node there, and Windows' visual styles
// do the same, so the bar is drawn without them there.
#pragma once

#include <wx/gauge.h>

class ProgressGauge : public wxGauge {
 public:
  using wxGauge::wxGauge;
  bool SetForegroundColour(const wxColour &colour) override;
};
