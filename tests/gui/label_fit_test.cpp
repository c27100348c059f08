// The labels the window shows are whole at its fixed geometry, in both
// languages: each label's text extent, plus the margins the toolkit draws
// around a button's label, fits the control's client width, at the largest
// font not above the toolkit's default.
#include <wx/settings.h>

#include "guitest.h"

namespace pelk::guitest {
namespace {

class LabelFitTest : public FrameTest {};

// The toolkit's margins around a button label (padding and border, in
// pixels), seen on a button of its own whose label is far wider than any
// minimum button width.
int ButtonMargin() {
  const wxString wide = wxT("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
  wxFrame *probeFrame = new wxFrame(nullptr, wxID_ANY, wxT("probe"));
  wxButton *probe = new wxButton(probeFrame, wxID_ANY, wide);
  int width = 0, height = 0;
  probe->GetTextExtent(wide, &width, &height);
  const int margin = probe->GetBestSize().x - width;
  probeFrame->Destroy();
  return margin;
}

int Needed(wxWindow *button, const wxFont &font) {
  int width = 0, height = 0;
  button->GetTextExtent(button->GetLabel(), &width, &height, nullptr, nullptr, &font);
  return width + ButtonMargin();
}

TEST_F(LabelFitTest, ShownLabelsFitAtTheLargestFontNotAboveTheDefault) {
  const wxFont standard = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english) frame->SetLangEng();
    const wxFont font = frame->WxButton4->GetFont();
    EXPECT_LE(font.GetFractionalPointSize(), standard.GetFractionalPointSize());
    bool roomForMore = font.GetFractionalPointSize() < standard.GetFractionalPointSize();
    wxFont larger = font;
    larger.SetFractionalPointSize(font.GetFractionalPointSize() + 0.25);
    for (wxWindow *button : {static_cast<wxWindow *>(frame->WxButton4), static_cast<wxWindow *>(frame->WxButton3)}) {
      SCOPED_TRACE(Utf8(button->GetLabel()));
      const int width = button->GetClientSize().x;
      EXPECT_LE(Needed(button, font), width) << "at " << font.GetFractionalPointSize() << " pt";
      if (Needed(button, larger) > width) roomForMore = false;
    }
    EXPECT_FALSE(roomForMore) << "a larger font would fit too";
    // One font for the frame's controls; the log keeps its own.
    EXPECT_EQ(frame->WxEdit1->GetFont(), font);
    EXPECT_EQ(frame->WxButton3->GetFont(), font);
    EXPECT_EQ(frame->WxStatusBar1->GetFont(), font);
    EXPECT_EQ(frame->WxMemoLog->GetFont().GetPointSize(), 8);
    std::cout << (english ? "English" : "Russian") << ": " << font.GetFractionalPointSize() << " pt (default "
              << standard.GetFractionalPointSize() << " pt), button margins " << ButtonMargin() << " px\n";
  }
}

}  // namespace
}  // namespace pelk::guitest
