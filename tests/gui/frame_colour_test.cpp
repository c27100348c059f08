// The frame's client area is painted like its status bar, as GTK paints any
// native window: no band of another shade above the status bar. Judged by
// the pixels the X server shows.
#include <map>
#include <tuple>

#include "guitest.h"
#include "screen_capture.h"

namespace pelk::guitest {
namespace {

using Rgb = std::tuple<int, int, int>;

std::string Describe(const Rgb &colour) {
  return "(" + std::to_string(std::get<0>(colour)) + ", " + std::to_string(std::get<1>(colour)) + ", " +
         std::to_string(std::get<2>(colour)) + ")";
}

// The colour most pixels of rect (screen coordinates) show: its background,
// whatever text, border or grip lies on it.
Rgb BackgroundOf(const wxRect &rect) {
  const wxImage picture = CaptureScreenRect(rect);
  std::map<Rgb, int> counts;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    for (int x = 0; x < picture.GetWidth(); ++x) {
      ++counts[Rgb(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y))];
    }
  }
  Rgb background{-1, -1, -1};
  int most = 0;
  for (const auto &[colour, count] : counts) {
    if (count > most) {
      most = count;
      background = colour;
    }
  }
  return background;
}

class FrameColourTest : public FrameTest {};

TEST_F(FrameColourTest, ClientAreaIsPaintedLikeTheStatusBar) {
  frame->Raise();
  frame->Refresh();
  frame->Update();
  Pump(300);
  // From the hidden progress bar's row down to the status bar: the frame's
  // own background and nothing on it.
  const wxRect bar = frame->WxStatusBar1->GetScreenRect();
  const wxPoint below = frame->ClientToScreen(wxPoint(0, 30));
  const wxRect band(below, wxSize(frame->GetClientSize().x, bar.y - below.y));
  ASSERT_GT(band.height, 0);
  const Rgb frameColour = BackgroundOf(band);
  const Rgb barColour = BackgroundOf(bar);
  ASSERT_NE(std::get<0>(barColour), -1) << "cannot read the display";
  EXPECT_EQ(frameColour, barColour) << "frame " << Describe(frameColour) << ", status bar " << Describe(barColour);
}

}  // namespace
}  // namespace pelk::guitest
