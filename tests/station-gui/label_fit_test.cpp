// Every label of the station window, in both languages, shows whole at the
// platform's normal font, never below 9 pt. GTK itself is the judge of its
// controls: the minimum size it asks for a control (label, padding, border
// at the control's font) must fit the size the window gives it. The tiles
// draw their own text: each line must fit its place at 9 pt or more, also
// at the smallest tile the grid makes.
#include <gtk/gtk.h>
#include <wx/settings.h>

#include "window_harness.h"

namespace pelk::stationtest {
namespace {

using station::SlotState;

constexpr double kReadablePoints = 9.0;

wxSize MinimumSize(wxWindow *control) {
  GtkRequisition minimum{};
  gtk_widget_get_preferred_size(control->GetHandle(), &minimum, nullptr);
  return wxSize(minimum.width, minimum.height);
}

std::string Describe(wxWindow *control) {
  const wxSize needed = MinimumSize(control);
  return Utf8(control->GetLabel()) + ": needs " + std::to_string(needed.x) + "x" + std::to_string(needed.y) +
         ", has " + std::to_string(control->GetSize().x) + "x" + std::to_string(control->GetSize().y) + " at " +
         std::to_string(control->GetFont().GetFractionalPointSize()) + " pt, best " +
         std::to_string(control->GetBestSize().x);
}

void ExpectWhole(const std::vector<wxWindow *> &controls) {
  const double standard = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFractionalPointSize();
  for (wxWindow *control : controls) {
    const wxSize needed = MinimumSize(control);
    EXPECT_TRUE(needed.x <= control->GetSize().x && needed.y <= control->GetSize().y) << Describe(control);
    EXPECT_GE(control->GetFont().GetFractionalPointSize(), std::max(kReadablePoints, standard) - 0.01)
        << Describe(control);
  }
}

void ExpectTilesWhole(StationFrame *frame) {
  for (TilePanel *tile : frame->Grid()->Tiles()) {
    EXPECT_TRUE(tile->TextFits()) << tile->Identity().name << " " << tile->Content().instruction << " at "
                                  << tile->GetSize().x << "x" << tile->GetSize().y;
    EXPECT_GE(tile->SmallestPoints(), kReadablePoints) << tile->Identity().name << " " << tile->Content().instruction;
  }
}

class StationLabelFit : public WindowTest {};

TEST_F(StationLabelFit, OperatorWindowInBothLanguages) {
  for (bool russian : {true, false}) {
    SCOPED_TRACE(russian ? "Russian" : "English");
    const LoadedStation station = StationOf(6);
    OperatorWindow(russian, station);
    station::StationSnapshot snapshot = SnapshotOf(
        station, {SlotState::Pass, SlotState::Fail, SlotState::Skipped, SlotState::Empty, SlotState::Working,
                  SlotState::Halted});
    Show(snapshot);
    ExpectWhole(frame->LabelledControls());
    ExpectTilesWhole(frame);
    // The details, and the halt banner with its resume.
    for (TilePanel *tile : frame->Grid()->Tiles()) {
      tile->DetailsButton()->SetValue(true);
      wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, tile->DetailsButton()->GetId());
      tile->DetailsButton()->GetEventHandler()->ProcessEvent(toggled);
    }
    snapshot.halt = {true, "5 units failed in a row"};
    Show(snapshot);
    ASSERT_TRUE(frame->Notice()->IsShown());
    ExpectWhole(frame->LabelledControls());
    ExpectTilesWhole(frame);
    CloseAll();

    // The smallest tiles: sixteen fixtures in a window of 1024 x 720, as
    // fail tiles (the most in them) with and without their details.
    const LoadedStation many = StationOf(16);
    OperatorWindow(russian, many);
    Show(SnapshotOf(many, std::vector<SlotState>(16, SlotState::Fail)));
    const TileLimits limits;
    EXPECT_EQ(frame->Grid()->Shape().tileHeight, limits.minHeight);
    ExpectTilesWhole(frame);
    for (TilePanel *tile : frame->Grid()->Tiles()) tile->DetailsButton()->SetValue(true);
    Show(SnapshotOf(many, std::vector<SlotState>(16, SlotState::Working)));
    ExpectTilesWhole(frame);
    ExpectWhole(frame->LabelledControls());
    CloseAll();
  }
}

TEST_F(StationLabelFit, EngineeringWindowInBothLanguages) {
  for (bool russian : {true, false}) {
    SCOPED_TRACE(russian ? "Russian" : "English");
    auto *editor = new EngineeringFrame(russian, "");
    opened.emplace_back(editor);
    editor->Show();
    Pump(200);
    ExpectWhole(editor->LabelledControls());
    CloseAll();
  }
}

}  // namespace
}  // namespace pelk::stationtest
