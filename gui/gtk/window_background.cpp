#include "window_background.h"

// GTK paints a frame, like the status bar and every native window, in the
// theme's window colour. The button face colour wxWidgets offers is a shade
// darker (Adwaita: #f1f0ee against #f6f5f4) and would leave a band above the
// status bar, so the frame keeps the theme's.
void UseNativeBackground(wxFrame * /*frame*/) {}
