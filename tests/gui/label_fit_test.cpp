// The labels the window shows are whole at its fixed geometry, in both
// languages, at the toolkit's default font or, where that cannot fit, at no
// less than 9 pt. GTK itself is the judge: the minimum size it asks for a
// button (label, padding and border at the button's font and style) must fit
// the size the window gives the button, and the label inside must be given
// all the room it asks for.
#include <gtk/gtk.h>
#include <wx/settings.h>

#include "guitest.h"

namespace pelk::guitest {
namespace {

constexpr double kReadablePoints = 9.0;

class LabelFitTest : public FrameTest {
 protected:
  std::vector<wxButton *> ShownButtons() const { return {frame->WxButton4, frame->WxButton3}; }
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

// Whether every button would fit at font, once GTK has laid them out at it;
// they get their own font back.
bool AllFitAt(const std::vector<wxButton *> &buttons, const wxFont &font) {
  bool fit = true;
  for (wxButton *button : buttons) {
    const wxFont own = button->GetFont();
    button->SetFont(font);
    Pump(100);
    fit = fit && Fits(button);
    button->SetFont(own);
    Pump(100);
  }
  return fit;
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
    for (wxButton *button : ShownButtons()) {
      EXPECT_TRUE(Fits(button)) << Describe(button) << " at " << font.GetFractionalPointSize() << " pt";
      // The label itself is given at least the width and height it asks for.
      GtkWidget *label = gtk_bin_get_child(GTK_BIN(button->GetHandle()));
      ASSERT_TRUE(label != nullptr && GTK_IS_LABEL(label)) << Describe(button);
      GtkRequisition natural{};
      gtk_widget_get_preferred_size(label, nullptr, &natural);
      GtkAllocation given{};
      gtk_widget_get_allocation(label, &given);
      EXPECT_GE(given.width, natural.width) << Describe(button);
      EXPECT_GE(given.height, natural.height) << Describe(button);
    }
    if (font.GetFractionalPointSize() < standard.GetFractionalPointSize()) {
      EXPECT_FALSE(AllFitAt(ShownButtons(), standard)) << "the default font fits, yet a smaller one is used";
      wxFont larger = font;
      larger.SetFractionalPointSize(font.GetFractionalPointSize() + 0.5);
      EXPECT_FALSE(AllFitAt(ShownButtons(), larger)) << "a larger font fits too";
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
