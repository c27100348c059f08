// The frame's background: the colour the platform paints its own windows
// in, so the client area and the status bar below it read as one surface.
// One file per toolkit: gtk/ and msw/.
#pragma once

#include <wx/frame.h>

// Called before the frame's controls are made, so that those taking their
// parent's colour follow it.
void UseNativeBackground(wxFrame *frame);
