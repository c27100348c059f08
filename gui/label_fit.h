// Labels at the window's fixed geometry: a label shows whole only when the
// room the toolkit needs for it (label_room.h) fits the control. The font is
// chosen here; the frame applies it to all its controls.
#pragma once

#include <wx/font.h>
#include <wx/window.h>

#include <vector>

// True when every control shows its label whole at its current font.
bool LabelsFit(const std::vector<wxWindow *> &controls);

// Tries fonts on the controls from start down, in half points and not
// below smallestPoints, and leaves them the first at which every label shows
// whole (the smallest tried when none does). Returns that font.
wxFont FitLabelsFont(const std::vector<wxWindow *> &controls, const wxFont &start, double smallestPoints);
