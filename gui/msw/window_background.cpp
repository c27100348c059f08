#include "window_background.h"

#include <wx/settings.h>

// Windows paints a frame's client area in the workspace grey; the controls
// sit on the frame itself, and the dialog face colour makes it look like any
// dialog. The check box takes its parent's colour and follows it.
void UseNativeBackground(wxFrame *frame) {
  frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
}
