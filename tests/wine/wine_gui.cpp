/*
 * Drives flasher-gui.exe from outside, through xdotool for input and screen captures for output.
 * SetUp creates the namespace pair and the display, StartProgram runs the program there, and a
 * window id from WaitForMainWindow is then passed to the other helpers. Button state is judged
 * from pixels, since only the picture is looked at. Anything that talks to the display has to run
 * in the host namespace, either as a child process started there or inside a NetnsScope.
 */
#include "wine_gui.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "screen_capture.h"
#include "x_windows.h"

namespace pelk::winegui {

// Positions are x, y, width, height relative to the window's top left corner. The same rectangles
// serve for clicks and for counting pixels, so a change in the program's layout must be followed
// here.
const wxRect kAddressField(5, 5, 105, 16);
const wxRect kSelectButton(117, 5, 120, 22);
const wxRect kFlashButton(244, 5, 88, 22);
const wxRect kProgressBar(5, 30, 327, 16);

namespace {

const char kMainTitleRu[] = u8"Velmar Прошивка";
const char kMainTitleEn[] = "Velmar flasher";

bool Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

// Polls pass until it holds or timeoutMs have gone by.
bool Within(int timeoutMs, const std::function<bool()> &pass) {
  // The condition is tested at least once, and the deadline is looked at only between tests, so a
  // slow condition can overrun timeoutMs. A steady clock keeps changes of the system time out of
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pass()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(100);
  }
  return true;
}

// Wine sees the Linux file system as drive Z:.
std::string WindowsPath(const std::string &path) {
  std::string windows = "Z:" + path;
  // For example, /tmp/w/fw.hex becomes Z:\tmp\w\fw.hex.
  for (char &c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

}  // namespace

// Missing tools skip the test, while a pair or display that fails to come up fails it. In both
// cases the test body does not run but TearDown does.
void WineGuiTest::SetUp() {
  std::string why;
  if (!testbed::NamespacesAvailable(&why) ||
      !testbed::WineAvailable(testbed::WindowsProgram("flasher-gui.exe"), &why))
    GTEST_SKIP() << why;
  for (const char *tool : {"/usr/bin/xdotool", "/usr/bin/Xvfb"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (sudo ./setup.sh --windows)";
  }
  pair = std::make_unique<testbed::NetnsPair>();
  ASSERT_TRUE(pair->Ok()) << pair->Error();
  {
    // Xvfb forks from this thread, so it starts in the host namespace.
    testbed::NetnsScope host(pair->HostNs());
    ASSERT_TRUE(host.Ok());
    const std::string error = xvfb.Start();
    ASSERT_EQ(error, "");
  }
  // Our own pictures and close requests connect from the host namespace:
  // the display's abstract socket is that namespace's, and one of the same
  // number in ours may belong to another server.
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
}

void WineGuiTest::TearDown() {
  // program is null when SetUp skipped or the test never started one.
  if (program && program->Running()) program->Terminate();
  program.reset();
}

void WineGuiTest::StartProgram(const std::vector<std::string> &args) {
  // A further call replaces the earlier Process, so a test that starts several programs closes
  // each one first.
  program = std::make_unique<testbed::Process>(
      testbed::WineCommand(testbed::WindowsProgram("flasher-gui.exe"), args),
      testbed::ProcessOptions{pair->HostNs(), work.Path(), {"DISPLAY=" + xvfb.Name(), "LC_ALL=C.UTF-8"}});
  // A fatal failure leaves only this method, not the test. Callers notice it through the window id
  // 0 they get afterwards.
  ASSERT_TRUE(program->Start()) << program->Error();
}

std::string WineGuiTest::Xdo(const std::vector<std::string> &args) {
  bool timedOut = false;
  // For commands that must succeed: a timeout here fails the test, whereas XdoQuery only reports
  // it and leaves the decision to pollers.
  const std::string out = XdoQuery(args, 20000, &timedOut);
  std::string command;
  for (const std::string &word : args) command += word + " ";
  EXPECT_FALSE(timedOut) << "xdotool " << command << "did not end";
  return out;
}

std::string WineGuiTest::XdoQuery(const std::vector<std::string> &args, int timeoutMs, bool *timedOut) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  testbed::Process xdotool(argv, {pair->HostNs(), "", {"DISPLAY=" + xvfb.Name(), "LC_ALL=C.UTF-8"}});
  const testbed::ProcessResult r = xdotool.Run(timeoutMs);
  *timedOut = r.timedOut;
  // Output cut off by a timeout is dropped, so no caller parses half a list of ids.
  return r.timedOut ? std::string() : r.out;
}

std::vector<unsigned long> WineGuiTest::Windows() {
  std::vector<unsigned long> windows;
  // A search now and then hangs while Wine maps or unmaps a window; the
  // callers poll, so such a search counts as finding nothing.
  bool timedOut = false;
  std::istringstream ids(XdoQuery({"search", "--onlyvisible", "--class", "flasher-gui.exe"}, 5000, &timedOut));
  // Reads one decimal id after another and stops at the end of the output, so no output gives an
  // empty list.
  for (unsigned long id = 0; ids >> id;) windows.push_back(id);
  return windows;
}

std::string WineGuiTest::Title(unsigned long window) {
  bool timedOut = false;
  // A timeout gives an empty title, the same as an untitled window, and the flag is not passed on.
  std::string title = XdoQuery({"getwindowname", std::to_string(window)}, 10000, &timedOut);
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

unsigned long WineGuiTest::WaitForWindow(const std::function<bool(const std::string &)> &title, int timeoutMs) {
  unsigned long found = 0;
  Within(timeoutMs, [&] {
    for (unsigned long w : Windows()) {
      // Every visible window is asked, and the last match wins if there are several.
      if (title(Title(w))) found = w;
    }
    // Ends early once the program has exited, so a crash at start does not use up the whole
    // timeout. The result is then 0 unless a window matched in that round.
    return found != 0 || !program->Running();
  });
  return found;
}

unsigned long WineGuiTest::WaitForMainWindow(int timeoutMs) {
  return WaitForWindow([](const std::string &t) { return t == kMainTitleRu || t == kMainTitleEn; }, timeoutMs);
}

void WineGuiTest::Click(unsigned long window, int x, int y) {
  // Move and click go in one xdotool call, so the click follows the move directly.
  Xdo({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
}

void WineGuiTest::TypeAddress(unsigned long window, const std::string &address) {
  Click(window, kAddressField.x + kAddressField.width / 2, kAddressField.y + kAddressField.height / 2);
  // From the end of the text, 20 backspaces clear whatever the field held, as a dotted IPv4
  // address has at most 15 characters. Without this the new address would be appended to the old
  // one.
  Xdo({"key", "End", "key", "--repeat", "20", "BackSpace", "type", "--delay", "20", address});
}

void WineGuiTest::SelectFirmware(unsigned long window, const std::string &path) {
  Click(window, kSelectButton.x + kSelectButton.width / 2, kSelectButton.y + kSelectButton.height / 2);
  const unsigned long dialog = WaitForWindow([](const std::string &t) { return t == "Choose a file"; });
  ASSERT_NE(dialog, 0u) << "no file dialog";
  // The file name field has the focus when the dialog opens.
  Xdo({"windowfocus", "--sync", std::to_string(dialog), "type", "--delay", "10", WindowsPath(path)});
  Xdo({"key", "Return"});
  // The dialog must be gone before the caller clicks or captures the main window, which it could
  // cover.
  EXPECT_TRUE(Within(10000, [&] {
    for (unsigned long w : Windows()) {
      if (w == dialog) return false;
    }
    return true;
  })) << "the file dialog stays";
}

wxImage WineGuiTest::Capture(unsigned long window) {
  std::istringstream shell(Xdo({"getwindowgeometry", "--shell", std::to_string(window)}));
  wxRect rect;
  for (std::string line; std::getline(shell, line);) {
    // Lines look like WIDTH=340, split at the sign into name and number. Names other than the four
    // below are ignored.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::atoi(line.c_str() + eq + 1);
    const std::string name = line.substr(0, eq);
    if (name == "X") rect.x = value;
    if (name == "Y") rect.y = value;
    if (name == "WIDTH") rect.width = value;
    if (name == "HEIGHT") rect.height = value;
  }
  // With no geometry the rectangle keeps its zero size. Callers get an invalid image and have to
  // check IsOk.
  if (rect.IsEmpty()) return wxImage();
  testbed::NetnsScope host(pair->HostNs());
  return CaptureScreenRect(rect);
}

wxImage WineGuiTest::Capture(unsigned long window, const wxRect &rect) {
  const wxImage whole = Capture(window);
  // GetSubImage needs a rectangle that lies wholly inside the image, so one that sticks out gives
  // an invalid image instead.
  if (!whole.IsOk() || !wxRect(whole.GetSize()).Contains(rect)) return wxImage();
  return whole.GetSubImage(rect);
}

wxColour FaceColour() {
  testbed::Process reg(testbed::WineCommand("reg", {"query", "HKCU\\Control Panel\\Colors", "/v", "ButtonFace"}));
  const testbed::ProcessResult r = reg.Run(60000);
  // "    ButtonFace    REG_SZ    245 245 245"
  const std::size_t type = r.out.find("REG_SZ");
  if (!r.exited || r.exitStatus != 0 || type == std::string::npos) return wxColour();
  // Skips the six characters of REG_SZ, leaving the three decimal numbers for the stream.
  std::istringstream rgb(r.out.substr(type + 6));
  int red = -1, green = -1, blue = -1;
  // Fewer than three numbers give an invalid colour, as a failed query does, so callers test IsOk
  // before comparing.
  if (!(rgb >> red >> green >> blue)) return wxColour();
  return wxColour(red, green, blue);
}

int CountPixels(const wxImage &picture, const wxRect &rect,
                const std::function<bool(unsigned char, unsigned char, unsigned char)> &pass) {
  int count = 0;
  if (!picture.IsOk()) return 0;
  // GetBottom is the last row inside, so the limit works out as y + height. The picture's own size
  // cuts the area too, which means the count can fall short of width x height even when every
  // visible pixel passes.
  for (int y = rect.y; y < rect.GetBottom() + 1 && y < picture.GetHeight(); ++y) {
    for (int x = rect.x; x < rect.GetRight() + 1 && x < picture.GetWidth(); ++x) {
      if (pass(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y))) ++count;
    }
  }
  return count;
}

bool WineGuiTest::FlashButtonEnabled(unsigned long window) {
  // A disabled label is drawn grey; an enabled one black.
  const int dark = CountPixels(Capture(window), kFlashButton,
                               [](unsigned char r, unsigned char g, unsigned char b) { return r < 60 && g < 60 && b < 60; });
  // An unreadable picture counts 0 dark pixels and so reads as disabled. The label needs more than
  // 20 to count as enabled, which leaves room for a few stray dark pixels.
  return dark > 20;
}

bool WineGuiTest::WaitForFlashButton(unsigned long window, bool enabled, int timeoutMs) {
  return Within(timeoutMs, [&] { return FlashButtonEnabled(window) == enabled; });
}

void WineGuiTest::Shoot(unsigned long window, const std::string &name) {
  const wxImage picture = Capture(window);
  ASSERT_TRUE(picture.IsOk()) << "cannot read the display";
  const std::string dir = std::string(PELK_WINDOWS_SHOTS_DIR);
  if (!wxDirExists(wxString::FromUTF8(dir.c_str()))) wxMkdir(wxString::FromUTF8(dir.c_str()));
  // SaveFile can write PNG only once a handler is registered. The lookup keeps later calls from
  // adding another, and wxImage owns the handler.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler());
  const std::string path = dir + "/" + name + ".png";
  ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG)) << path;
  std::cout << "wrote " << path << "\n";
}

void WineGuiTest::CloseAndExpectExit(unsigned long window) {
  {
    testbed::NetnsScope host(pair->HostNs());
    // On failure the method returns here with the program still running, and TearDown ends it.
    ASSERT_TRUE(RequestClose(window));
  }
  // Asks for a normal end: the program has 30 seconds to leave by itself with status 0, so a crash
  // while closing fails the test.
  const testbed::ProcessResult r = program->Wait(30000);
  EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
}

}  // namespace pelk::winegui
