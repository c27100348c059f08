#include "label_fit.h"

#include <wx/button.h>
#include <wx/checkbox.h>

#include <memory>

namespace {

constexpr double kPointStep = 0.25;
constexpr double kSmallestPoints = 5.0;

// Long enough that a button's best size is its label's, never the
// toolkit's minimum button width.
const wxString kProbeLabel = wxT("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");

// The toolkit's margins around a label of the control's kind, in pixels: a
// probe of that kind, at its own font, needs this much beside its text.
// They do not follow the font (padding and border), so they are measured
// once at the font the probe has, which its best size surely reflects.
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

int LabelWidthNeeded(wxWindow *control, const wxFont &font) {
  if (!wxDynamicCast(control, wxButton) && !wxDynamicCast(control, wxCheckBox)) return 0;
  int textWidth = 0, textHeight = 0;
  control->GetTextExtent(control->GetLabel(), &textWidth, &textHeight, nullptr, nullptr, &font);
  return textWidth + LabelMargin(control);
}

bool LabelsFit(const std::vector<wxWindow *> &controls, const wxFont &font) {
  for (wxWindow *control : controls) {
    if (LabelWidthNeeded(control, font) > control->GetClientSize().x) return false;
  }
  return true;
}

wxFont LargestFittingFont(const std::vector<wxWindow *> &controls, const wxFont &start) {
  wxFont font = start;
  for (double points = start.GetFractionalPointSize();
       !LabelsFit(controls, font) && points - kPointStep >= kSmallestPoints;) {
    points -= kPointStep;
    font.SetFractionalPointSize(points);
  }
  return font;
}
