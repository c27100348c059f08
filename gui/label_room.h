// The room a control's label needs, as the toolkit itself reckons it, and
// the toolkit styling that gives the window's labels that room. The window's
// controls have fixed sizes, smaller than the toolkit's own padding around a
// label allows for. One file per toolkit: gtk/ and msw/.
#pragma once

#include <wx/window.h>

// Narrows the padding the toolkit puts around the text of control (a button
// or a single-line text), on that control alone; the theme's border and
// colours stay.
void NarrowPadding(wxWindow *control);

// The smallest size at which control shows its label whole at its current
// font and style. A height of 0 where the toolkit fits the text to the height
// by itself.
wxSize SizeShowingLabel(wxWindow *control);
