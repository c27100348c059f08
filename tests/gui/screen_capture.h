// Reads a rectangle of what the X server shows, from a connection of its own
// (the toolkit's screen DC hands back stale pictures under GTK 3).
#pragma once

#include <wx/image.h>

// An invalid image when the display cannot be read.
wxImage CaptureScreenRect(const wxRect &rect);
