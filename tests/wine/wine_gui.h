// flasher-gui.exe under Wine, used like a person would: a namespace pair,
// an Xvfb in its host namespace, the program started there under Wine, and
// xdotool (run in the same namespace) to find its windows, click and type.
// Without a window manager Wine maps only a window's client area, so the
// coordinates given here are client coordinates.
#pragma once

#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/image.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testbed.h"
#include "xvfb_display.h"

namespace pelk::winegui {

class WineGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts flasher-gui.exe with these arguments in the host namespace.
  void StartProgram(const std::vector<std::string> &args);
  // xdotool with these arguments on the test display; its standard output.
  std::string Xdo(const std::vector<std::string> &args);
  // The same for a question that may be asked again: no failure when it
  // takes longer than timeoutMs, only *timedOut and no answer.
  std::string XdoQuery(const std::vector<std::string> &args, int timeoutMs, bool *timedOut);
  // The program's visible windows (Wine's class is the .exe name).
  std::vector<unsigned long> Windows();
  std::string Title(unsigned long window);
  // The first visible window whose title passes, within timeoutMs; 0 if none.
  // A minute: a loaded 2-core host has taken over 30 s to show the first window.
  unsigned long WaitForWindow(const std::function<bool(const std::string &)> &title, int timeoutMs = 60000);
  unsigned long WaitForMainWindow(int timeoutMs = 60000);
  void Click(unsigned long window, int x, int y);
  // Replaces the address field's text.
  void TypeAddress(unsigned long window, const std::string &address);
  // Presses "select firmware" and picks path in Wine's file dialog.
  void SelectFirmware(unsigned long window, const std::string &path);
  // What the display shows of the window, or of a client rectangle of it.
  wxImage Capture(unsigned long window);
  wxImage Capture(unsigned long window, const wxRect &rect);
  // The flash button shows a dark label: it is enabled.
  bool FlashButtonEnabled(unsigned long window);
  bool WaitForFlashButton(unsigned long window, bool enabled, int timeoutMs);
  // Saves the window's picture as <build-win>/gui-screenshots/<name>.png.
  void Shoot(unsigned long window, const std::string &name);
  // Asks the window to close, as a close box does, and waits for the program
  // to end with status 0.
  void CloseAndExpectExit(unsigned long window);

  std::unique_ptr<testbed::NetnsPair> pair;
  guitest::XvfbDisplay xvfb;
  testbed::TempDir work{"pelk-wine-gui"};
  std::unique_ptr<testbed::Process> program;
};

// The dialog face colour Wine gives its programs (GetSysColor(COLOR_BTNFACE)),
// as its registry holds it in a prefix like the program's; not Ok if unread.
wxColour FaceColour();

// Pixels of picture inside rect that pass.
int CountPixels(const wxImage &picture, const wxRect &rect,
                const std::function<bool(unsigned char, unsigned char, unsigned char)> &pass);

// The main window's controls, in client coordinates.
extern const wxRect kAddressField;
extern const wxRect kSelectButton;
extern const wxRect kFlashButton;
extern const wxRect kProgressBar;

}  // namespace pelk::winegui
