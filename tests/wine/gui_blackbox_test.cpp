// The real flasher-gui.exe under Wine, driven with xdotool against pelk-sim
// on the real ports, judged by what pelk-sim received and holds and by what
// the display shows.
#include <algorithm>
#include <chrono>
#include <thread>

#include "hex_fixture.h"
#include "wine_gui.h"

namespace pelk::winegui {
namespace {

// Strict limits keep blended or pale shades out: (255, 0, 0) counts, (255, 80, 80) does not.
bool Red(unsigned char r, unsigned char g, unsigned char b) { return r > 200 && g < 60 && b < 60; }

// Requests of one command letter in pelk-sim's log.
int Requests(const std::vector<std::string> &log, char command) {
  // The empty check must come before line[0]. The comparison respects case, so 'e' and 'E' are
  // counted as different requests.
  return int(std::count_if(log.begin(), log.end(),
                           [command](const std::string &line) { return !line.empty() && line[0] == command; }));
}

std::string Joined(const std::vector<std::string> &log) {
  std::string text;
  for (const std::string &line : log) text += line + "\n";
  return text;
}

// A test calls FlashWith, then WaitForRunEnd, then Finish. FlashWith fills image and sim, so
// neither may be used before it, and sim outlives Finish so that the saved flash can still be
// read.
class WineFlashTest : public WineGuiTest {
 protected:
  // Starts pelk-sim, starts the program, types the device address, picks a
  // firmware file of imageSize bytes and presses the flash button.
  unsigned long FlashWith(const testbed::SimOptions &options, unsigned imageSize) {
    image = guitest::PatternBytes(imageSize, 7);
    testbed::WriteFile(work.File("fw.hex"), guitest::HexText(image));
    sim = std::make_unique<testbed::SimDevice>(*pair, options);
    EXPECT_TRUE(sim->Start()) << sim->Error();
    StartProgram({});
    const unsigned long window = WaitForMainWindow();
    EXPECT_NE(window, 0u) << program->Stderr();
    // ASSERT_ macros cannot be used in a function that returns a value, so the failure is recorded
    // by EXPECT_NE and 0 goes back to the caller, which must stop on it.
    if (window == 0) return 0;
    // Shows that the pixel test can tell a disabled button, which gives the later wait for an
    // enabled one its meaning.
    EXPECT_FALSE(FlashButtonEnabled(window)) << "nothing loaded yet";
    TypeAddress(window, pair->DeviceAddr());
    SelectFirmware(window, work.File("fw.hex"));
    EXPECT_TRUE(WaitForFlashButton(window, true, 20000)) << "the file did not load";
    // The middle of the button in window coordinates: 244 + 44 = 288 across and 5 + 11 = 16 down.
    Click(window, kFlashButton.x + kFlashButton.width / 2, kFlashButton.y + kFlashButton.height / 2);
    return window;
  }

  // Waits for the run to have sent `last` and to have given the controls back.
  void WaitForRunEnd(unsigned long window, char last) {
    const auto sent = [&] { return Requests(sim->RequestLog(), last) > 0; };
    // The request comes first because the button was already enabled when it was clicked. Waiting
    // for the button alone could succeed before the run had begun. 300 rounds of 100 ms allow
    // about 30 seconds.
    for (int i = 0; i < 300 && !sent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sent()) << "no '" << last << "' request:\n" << Joined(sim->RequestLog());
    EXPECT_TRUE(WaitForFlashButton(window, true, 30000)) << "the run did not end";
  }

  // Closes the window, stops pelk-sim (which saves its flash) and returns
  // the requests it received.
  std::vector<std::string> Finish(unsigned long window) {
    // The program ends before pelk-sim does, so the returned log is complete. Flash() is to be
    // read only after this.
    CloseAndExpectExit(window);
    sim->Stop();
    return sim->RequestLog();
  }

  std::vector<unsigned char> image;
  std::unique_ptr<testbed::SimDevice> sim;
};

TEST_F(WineFlashTest, HappyRunWritesVerifiesAndRestarts) {
  // 3000 bytes make 11 full blocks of 256 (2816 bytes) and one of 184, hence the 12 writes and 12
  // reads expected below.
  const unsigned long window = FlashWith({}, 3000);
  ASSERT_NE(window, 0u);
  WaitForRunEnd(window, 'E');
  Shoot(window, "win-done");
  const std::vector<std::string> log = Finish(window);
  EXPECT_EQ(Requests(log, 'e'), 1) << Joined(log);
  EXPECT_EQ(Requests(log, 'B'), 12) << "3000 bytes in blocks of 256";
  EXPECT_EQ(Requests(log, 'g'), 12) << "the whole image read back";
  EXPECT_EQ(Requests(log, 'E'), 1);
  const std::vector<unsigned char> flash = sim->Flash();
  // Must stop the test when the flash is shorter than the image, since std::equal and the offset
  // below would run past its end.
  ASSERT_GE(flash.size(), image.size()) << sim->Error();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the device holds the image";
  // Everything behind the image must still read as erased, so a write past the end of the image
  // would show here.
  EXPECT_TRUE(std::all_of(flash.begin() + long(image.size()), flash.end(), [](unsigned char b) { return b == 0xFF; }));
}

TEST_F(WineFlashTest, SilentDeviceIsNeverErased) {
  testbed::SimOptions silent;
  // Dropped requests still appear in the request log, which is how the counts below can see what
  // the program tried.
  silent.faults = {"drop:*"};
  const unsigned long window = FlashWith(silent, 600);
  ASSERT_NE(window, 0u);
  // 'P' is the last request expected from a run that gets no answer, after a single 'Q'.
  WaitForRunEnd(window, 'P');
  // The bar never showed: its place has the frame's own colour, as the
  // margin left of it.
  const wxImage picture = Capture(window);
  ASSERT_TRUE(picture.IsOk());
  // Column 2 lies left of the bar, which starts at column 5, and row 38 lies within its rows 30 to
  // 45. Sampling the colour here avoids fixing it in the test.
  const unsigned char r = picture.GetRed(2, 38), g = picture.GetGreen(2, 38), b = picture.GetBlue(2, 38);
  EXPECT_EQ(CountPixels(picture, kProgressBar,
                        [&](unsigned char pr, unsigned char pg, unsigned char pb) { return pr != r || pg != g || pb != b; }),
            0);
  const std::vector<std::string> log = Finish(window);
  EXPECT_EQ(Requests(log, 'Q'), 1) << Joined(log);
  EXPECT_EQ(Requests(log, 'P'), 1);
  EXPECT_EQ(Requests(log, 'e'), 0) << "no erase without an answer";
  EXPECT_EQ(Requests(log, 'B'), 0);
}

TEST_F(WineFlashTest, FailedWriteLeavesTheBarRed) {
  testbed::SimOptions options;
  // The third 'B' gets no answer. It is still logged, so exactly 3 below means that the program
  // neither repeated the block nor went on to the fourth.
  options.faults = {"drop:B@3"};
  const unsigned long window = FlashWith(options, 3000);
  ASSERT_NE(window, 0u);
  // The first 'B' already satisfies the request part of this wait, so here it is the button coming
  // back that marks the end of the run.
  WaitForRunEnd(window, 'B');
  const wxImage picture = Capture(window);
  const int red = CountPixels(picture, kProgressBar, Red);
  // The bar covers 327 x 16 = 5232 pixels. A low limit accepts a bar that is filled only in part,
  // as the write fails at block 3 of 12.
  EXPECT_GT(red, 30) << "the progress bar is red after a failed write";
  // Rows 0 to 29, the full width above the bar, must hold no red at all.
  EXPECT_EQ(CountPixels(picture, wxRect(0, 0, picture.GetWidth(), kProgressBar.y), Red), 0) << "only the bar";
  Shoot(window, "win-failed-write");
  const std::vector<std::string> log = Finish(window);
  EXPECT_EQ(Requests(log, 'B'), 3) << Joined(log);
  EXPECT_EQ(Requests(log, 'g'), 0) << "no read-back after a failed write";
  EXPECT_EQ(Requests(log, 'E'), 0) << "the device stays in its boot-loader";
}

TEST_F(WineGuiTest, EnglishSwitchBehindASlashOrADash) {
  const struct {
    std::vector<std::string> args;
    const char *title;
    const char *shot;
  } cases[] = {
      {{}, u8"Velmar Прошивка", "win-ru"},
      {{"/eng"}, "Velmar flasher", "win-en"},
      {{"-eng"}, "Velmar flasher", nullptr},
  };
  // Each round closes its program before the next starts, so the window search cannot pick up a
  // window of the round before.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    StartProgram(c.args);
    const unsigned long window = WaitForMainWindow();
    ASSERT_NE(window, 0u) << program->Stderr();
    EXPECT_EQ(Title(window), c.title);
    if (c.shot != nullptr) Shoot(window, c.shot);
    CloseAndExpectExit(window);
  }
}

// Where no control stands, the frame shows the dialog face colour Wine
// reports, not the workspace grey of a bare frame, in both languages.
TEST_F(WineGuiTest, FrameIsPaintedInTheDialogFaceColour) {
  const wxColour face = FaceColour();
  ASSERT_TRUE(face.IsOk()) << "Wine's registry gave no ButtonFace";
  std::cout << "face colour " << face.GetAsString(wxC2S_CSS_SYNTAX) << "\n";
  const auto isFace = [&](unsigned char r, unsigned char g, unsigned char b) {
    return r == face.Red() && g == face.Green() && b == face.Blue();
  };
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"/eng"}}) {
    SCOPED_TRACE(args.empty() ? "Russian" : "English");
    StartProgram(args);
    const unsigned long window = WaitForMainWindow();
    ASSERT_NE(window, 0u) << program->Stderr();
    const wxImage picture = Capture(window);
    ASSERT_TRUE(picture.IsOk());
    const int width = picture.GetWidth();
    // wxRect's GetRight and GetBottom name the last pixel inside, so adding 1 gives the first one
    // outside: the address field ends at 109, and the gap before the select button runs from 110
    // to 116.
    const int addressRight = kAddressField.GetRight() + 1, selectRight = kSelectButton.GetRight() + 1;
    const int flashRight = kFlashButton.GetRight() + 1;
    // Above the controls, beside and between them, under the address field,
    // and the row of the hidden progress bar down to the status bar.
    const wxRect background[] = {
        {0, 0, width, kAddressField.y},
        {0, kSelectButton.y, kAddressField.x, kSelectButton.height},
        {addressRight, kSelectButton.y, kSelectButton.x - addressRight, kSelectButton.height},
        {kAddressField.x, kAddressField.GetBottom() + 1, kAddressField.width,
         kSelectButton.GetBottom() - kAddressField.GetBottom()},
        {selectRight, kFlashButton.y, kFlashButton.x - selectRight, kFlashButton.height},
        {flashRight, kFlashButton.y, width - flashRight, kFlashButton.height},
        {0, kSelectButton.GetBottom() + 1, width, kProgressBar.GetBottom() - kSelectButton.GetBottom()},
    };
    for (const wxRect &rect : background) {
      // CountPixels leaves out whatever lies beyond the picture, so a window too small for a
      // rectangle fails here too, as does a single pixel of another colour.
      EXPECT_EQ(CountPixels(picture, rect, isFace), rect.width * rect.height)
          << "at " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
    CloseAndExpectExit(window);
  }
}

TEST_F(WineGuiTest, UnknownOptionShowsTheMessageBoxThenTheWindow) {
  StartProgram({"-x"});
  std::string boxTitle;
  // Takes the first window with any title and keeps that title, because the box must be judged by
  // not being the main window. Untitled windows are passed over.
  const unsigned long box = WaitForWindow([&](const std::string &t) {
    boxTitle = t;
    return !t.empty();
  });
  ASSERT_NE(box, 0u) << program->Stderr();
  EXPECT_NE(boxTitle, u8"Velmar Прошивка") << "the message box comes before the window";
  EXPECT_NE(boxTitle, "Velmar flasher");
  Shoot(box, "win-unknown-option");
  EXPECT_EQ(Windows().size(), 1u) << "only the message box is up";
  // --sync holds the key press back until the box has the focus; otherwise Return could go
  // elsewhere and the box would stay up.
  Xdo({"windowfocus", "--sync", std::to_string(box), "key", "Return"});
  const unsigned long window = WaitForMainWindow();
  ASSERT_NE(window, 0u) << program->Stderr();
  EXPECT_EQ(Title(window), u8"Velmar Прошивка") << "Russian after a failed parse";
  CloseAndExpectExit(window);
}

}  // namespace
}  // namespace pelk::winegui
