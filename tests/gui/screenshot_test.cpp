// Pictures of the window for a person to look at: Russian, English, while a
// run against pelk-sim writes and verifies, after a failed write, after a
// verify mismatch, after a successful run, and the full layout with the log. They
// go to the directory named by PELK_GUI_SHOTS_DIR (the build sets it to
// <build>/gui-screenshots); without it these tests skip.
#include <wx/image.h>

#include <cstdlib>

#include "hex_fixture.h"
#include "run_fixture.h"
#include "screen_capture.h"

namespace pelk::guitest {
namespace {

class ScreenshotTest : public RunTest {
 protected:
  void SetUp() override {
    const char *dir = std::getenv("PELK_GUI_SHOTS_DIR");
    if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "PELK_GUI_SHOTS_DIR not set";
    shotsDir = dir;
    RunTest::SetUp();
    if (IsSkipped()) return;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler());
    wxMkdir(wxString::FromUTF8(shotsDir.c_str()));
  }

  // Saves what the screen shows of the frame.
  void Shoot(const std::string &name) {
    frame->Raise();
    frame->Refresh();
    frame->Update();
    Pump(300);
    const wxImage picture = CaptureScreenRect(frame->GetScreenRect());
    ASSERT_TRUE(picture.IsOk()) << "cannot read the display";
    const std::string path = shotsDir + "/" + name + ".png";
    ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG)) << path;
    std::cout << "wrote " << path << "\n";
  }

  std::string shotsDir;
};

TEST_F(ScreenshotTest, RussianAndEnglish) {
  Shoot("window-russian");
  frame->SetLangEng();
  Shoot("window-english");
}

TEST_F(ScreenshotTest, DuringARunAndAfterAFailedWrite) {
  LoadImage(PatternBytes(3000));
  testbed::SimOptions options;
  options.faults = {"drop:B@8"};
  StartSim(options);
  bool shotWriting = false;
  frame->SetProgressObserver([&](const wxGauge &g) {
    if (!shotWriting && g.GetValue() == 1024) {
      shotWriting = true;
      Shoot("window-writing");
    }
  });
  ClickFlash();
  EXPECT_TRUE(shotWriting);
  Shoot("window-failed-write");
}

TEST_F(ScreenshotTest, AfterAVerifyMismatch) {
  StartVerifyMismatch();
  ClickFlash();
  ASSERT_EQ(StatusText(), u8"Ошибка проверки данных. Адрес: 0x0123 Получен: 0x10 Ожидался: 0x34");
  Shoot("window-verify-mismatch");
}

TEST_F(ScreenshotTest, AfterASuccessfulRun) {
  LoadImage(PatternBytes(3000));
  StartSim();
  bool shotVerifying = false;
  frame->SetProgressObserver([&](const wxGauge &g) {
    if (!shotVerifying && g.GetForegroundColour() == kGreen && g.GetValue() == 1024) {
      shotVerifying = true;
      Shoot("window-verifying");
    }
  });
  ClickFlash();
  EXPECT_TRUE(shotVerifying);
  ASSERT_EQ(StatusText(), u8"Готово");
  Shoot("window-after-run");
  // The full layout, as built before the compact one, shows the log.
  ShowFullLayout();
  Shoot("window-full-layout-after-run");
}

}  // namespace
}  // namespace pelk::guitest
