#include "label_fit.h"

#include "label_room.h"

namespace {

// wxWidgets takes fonts less than half a point apart for the same font and
// would not apply a smaller step.
constexpr double kPointStep = 0.5;

void SetFont(const std::vector<wxWindow *> &controls, const wxFont &font) {
  for (wxWindow *control : controls) control->SetFont(font);
}

}  // namespace

bool LabelsFit(const std::vector<wxWindow *> &controls) {
  for (wxWindow *control : controls) {
    const wxSize needed = SizeShowingLabel(control);
    if (needed.x > control->GetSize().x || needed.y > control->GetSize().y) return false;
  }
  return true;
}

wxFont FitLabelsFont(const std::vector<wxWindow *> &controls, const wxFont &start, double smallestPoints) {
  wxFont font = start;
  SetFont(controls, font);
  for (double points = start.GetFractionalPointSize();
       !LabelsFit(controls) && points - kPointStep >= smallestPoints;) {
    points -= kPointStep;
    font.SetFractionalPointSize(points);
    SetFont(controls, font);
  }
  return font;
}
