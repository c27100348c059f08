#include "label_room.h"

#include <wx/button.h>
#include <wx/checkbox.h>

namespace {

// Long enough that a button's best size is its label's, never the
// toolkit's minimum button width.
const wxString kProbeLabel = wxT("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");

// The margins Windows draws around a label of the control's kind, in pixels:
// a probe of that kind needs this much beside its text. They do not follow
// the font (border and focus rectangle).
int LabelMargin(wxWindow *control) {
  wxWindow *parent = control->GetParent();
  wxControl *probe = nullptr;
  if (wxDynamicCast(control, wxButton)) {
    probe = new wxButton(parent, wxID_ANY, kProbeLabel, wxPoint(-1000, -1000));
  } else if (wxDynamicCast(control, wxCheckBox)) {
    probe = new wxCheckBox(parent, wxID_ANY, kProbeLabel, wxPoint(-1000, -1000));
  } else {
    return 0;
  }
  int textWidth = 0, textHeight = 0;
  probe->GetTextExtent(kProbeLabel, &textWidth, &textHeight);
  const int margin = probe->GetBestSize().x - textWidth;
  delete probe;
  return margin;
}

}  // namespace

// A push button draws its label with a margin of a few pixels already.
void NarrowPadding(wxWindow * /*control*/) {}

// The window's buttons are as high as a dialog's at the system font: only
// the width can run short.
wxSize SizeShowingLabel(wxWindow *control) {
  if (!wxDynamicCast(control, wxButton) && !wxDynamicCast(control, wxCheckBox)) return wxSize(0, 0);
  int textWidth = 0, textHeight = 0;
  control->GetTextExtent(control->GetLabel(), &textWidth, &textHeight);
  return wxSize(textWidth + LabelMargin(control), 0);
}
