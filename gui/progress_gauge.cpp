#include "progress_gauge.h"

#ifdef __WXMSW__
#include <windows.h>
// After windows.h, which it builds on.
#include <uxtheme.h>
#endif

bool ProgressGauge::SetForegroundColour(const wxColour &colour) {
#ifdef __WXMSW__
  // Visual styles draw the bar in the theme's colour and ignore ours; the
  // classic look paints it in the colour given. A class list naming no
  // class turns them off (Wine takes an empty one as no list at all).
  ::SetWindowTheme(static_cast<HWND>(GetHWND()), L" ", L" ");
#endif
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
