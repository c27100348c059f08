#include "progress_gauge.h"

bool ProgressGauge::SetForegroundColour(const wxColour &colour) {
  const bool changed = wxGauge::SetForegroundColour(colour);
#ifdef __WXGTK3__
  // The bar fills the control's height, as on other platforms.
  const wxString css = wxString::Format(
      wxT("progressbar trough, progressbar progress { min-height: 12px; }\n"
          "progressbar progress { background-color: %s; background-image: none; border-color: %s; }"),
      colour.GetAsString(wxC2S_HTML_SYNTAX), colour.GetAsString(wxC2S_HTML_SYNTAX));
  GTKApplyCssStyle(css.utf8_str());
#endif
  return changed;
}
