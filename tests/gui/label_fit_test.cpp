// The labels the window shows are whole at its fixed geometry, in both
// languages, at the toolkit's default font or, where that cannot fit, at no
// less than 9 pt; so are those of the full layout, whose row under the
// progress bar may go down to the log's 8 pt. GTK itself is the judge: the
// minimum size it asks for a control (label, padding, border and a check
// box's box at the control's font and style) must fit the size the window
// gives the control, and the label inside must be given all the room it asks
// for.
#include <gtk/gtk.h>
#include <wx/settings.h>

#include "guitest.h"

namespace pelk::guitest {
namespace {

constexpr double kReadablePoints = 9.0;
constexpr double kLogPoints = 8.0;

class LabelFitTest : public FrameTest {
 protected:
  std::vector<wxWindow *> ShownLabels() const { return {frame->WxButton4, frame->WxButton3}; }
  // The row under the progress bar, which only the full layout shows.
  std::vector<wxWindow *> FullLayoutLabels() const {
    return {frame->WxCheckBoxDebug, frame->WxButtonPing, frame->WxButtonShowArp, frame->WxButtonSNMP};
  }
};

// What GTK needs at least to draw the control with its label, font and style.
wxSize MinimumSize(wxWindow *control) {
  GtkRequisition minimum{};
  gtk_widget_get_preferred_size(control->GetHandle(), &minimum, nullptr);
  return wxSize(minimum.width, minimum.height);
}

bool Fits(wxWindow *control) {
  const wxSize needed = MinimumSize(control);
  return needed.x <= control->GetSize().x && needed.y <= control->GetSize().y;
}

std::string Describe(wxWindow *control) {
  const wxSize needed = MinimumSize(control);
  return Utf8(control->GetLabel()) + ": needs " + std::to_string(needed.x) + "x" + std::to_string(needed.y) +
         ", has " + std::to_string(control->GetSize().x) + "x" + std::to_string(control->GetSize().y);
}

// The control fits its size, and the label inside is given at least the
// width and height it asks for.
void ExpectWhole(wxWindow *control) {
  EXPECT_TRUE(Fits(control)) << Describe(control) << " at " << control->GetFont().GetFractionalPointSize() << " pt";
  GtkWidget *label = gtk_bin_get_child(GTK_BIN(control->GetHandle()));
  ASSERT_TRUE(label != nullptr && GTK_IS_LABEL(label)) << Describe(control);
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(label, nullptr, &natural);
  GtkAllocation given{};
  gtk_widget_get_allocation(label, &given);
  EXPECT_GE(given.width, natural.width) << Describe(control);
  EXPECT_GE(given.height, natural.height) << Describe(control);
}

// Whether every control would fit at font, once GTK has laid them out at it;
// they get their own font back.
bool AllFitAt(const std::vector<wxWindow *> &controls, const wxFont &font) {
  bool fit = true;
  for (wxWindow *control : controls) {
    const wxFont own = control->GetFont();
    control->SetFont(font);
    Pump(100);
    fit = fit && Fits(control);
    control->SetFont(own);
    Pump(100);
  }
  return fit;
}

// font is the largest, in the half points the window steps in, at which the
// controls fit: a step up from it does not.
void ExpectNoLargerFits(const std::vector<wxWindow *> &controls, const wxFont &font) {
  wxFont larger = font;
  larger.SetFractionalPointSize(font.GetFractionalPointSize() + 0.5);
  EXPECT_FALSE(AllFitAt(controls, larger)) << "a larger font fits too";
}

TEST_F(LabelFitTest, ShownLabelsAreWholeAtTheDefaultFontOrAtLeastNinePoints) {
  const wxFont standard = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english) frame->SetLangEng();
    Pump(200);
    const wxFont font = frame->WxButton4->GetFont();
    EXPECT_GE(font.GetFractionalPointSize(), kReadablePoints);
    EXPECT_LE(font.GetFractionalPointSize(), standard.GetFractionalPointSize());
    for (wxWindow *control : ShownLabels()) ExpectWhole(control);
    if (font.GetFractionalPointSize() < standard.GetFractionalPointSize()) {
      EXPECT_FALSE(AllFitAt(ShownLabels(), standard)) << "the default font fits, yet a smaller one is used";
      ExpectNoLargerFits(ShownLabels(), font);
    }
    // One font for the frame's controls; the log keeps its own.
    EXPECT_EQ(frame->WxEdit1->GetFont(), font);
    EXPECT_EQ(frame->WxButton3->GetFont(), font);
    EXPECT_EQ(frame->WxStatusBar1->GetFont(), font);
    EXPECT_EQ(frame->WxMemoLog->GetFont().GetPointSize(), 8);
    std::cout << (english ? "English" : "Russian") << ": " << font.GetFractionalPointSize() << " pt (default "
              << standard.GetFractionalPointSize() << " pt); " << Describe(frame->WxButton4) << "; "
              << Describe(frame->WxButton3) << "\n";
  }
}

// The full layout's row keeps the labels it was built with ("Отладка данных"
// in both languages) and its font was chosen while hidden: shown, its labels
// are whole, in one font between the log's and the rest of the window's.
TEST_F(LabelFitTest, FullLayoutLabelsAreWholeWhenShown) {
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english) {
      // Switched in the compact layout, as the program does.
      NewFrame();
      frame->SetLangEng();
    }
    ShowFullLayout();
    Pump(200);
    const wxFont font = frame->WxCheckBoxDebug->GetFont();
    EXPECT_GE(font.GetFractionalPointSize(), kLogPoints);
    EXPECT_LE(font.GetFractionalPointSize(), frame->WxButton4->GetFont().GetFractionalPointSize());
    for (wxWindow *control : FullLayoutLabels()) {
      EXPECT_EQ(control->GetFont(), font) << Describe(control);
      ExpectWhole(control);
    }
    if (font.GetFractionalPointSize() < frame->WxButton4->GetFont().GetFractionalPointSize()) {
      ExpectNoLargerFits(FullLayoutLabels(), font);
    }
    std::cout << (english ? "English" : "Russian") << " full layout: " << font.GetFractionalPointSize() << " pt; "
              << Describe(frame->WxCheckBoxDebug) << "\n";
  }
}

// The narrow padding is the frame's buttons' own: a button made beside them
// keeps the theme's, and so needs more room for the same label.
TEST_F(LabelFitTest, NarrowPaddingStaysOnTheFramesButtons) {
  wxButton *plain = new wxButton(frame, wxID_ANY, frame->WxButton4->GetLabel(), wxPoint(-1000, -1000));
  plain->SetFont(frame->WxButton4->GetFont());
  EXPECT_GT(MinimumSize(plain).x, MinimumSize(frame->WxButton4).x);
  EXPECT_GT(MinimumSize(plain).y, frame->WxButton4->GetSize().y) << "the theme's buttons are taller than ours";
  plain->Destroy();
}

}  // namespace
}  // namespace pelk::guitest
