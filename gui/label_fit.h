// Labels at the window's fixed geometry: a label shows whole only when its
// text and the margins the toolkit draws around it fit the control's width.
// The fonts are chosen here; the frame applies them.
#pragma once

#include <wx/font.h>
#include <wx/window.h>

#include <vector>

// Width control needs to show its label at font: the text extent plus the
// toolkit's margins for that kind of control (a button or a check box),
// measured on a hidden probe of the same kind. 0 for other controls.
int LabelWidthNeeded(wxWindow *control, const wxFont &font);

// True when every control's label fits its client width at font.
bool LabelsFit(const std::vector<wxWindow *> &controls, const wxFont &font);

// start when every label fits at it; otherwise the largest font below it,
// in quarter points, at which they all do (or the smallest tried).
wxFont LargestFittingFont(const std::vector<wxWindow *> &controls, const wxFont &start);
