// Test harness for tests that drive flasher-gui's main window.
//
// Link the static library `pelk-guitest` (it brings its own main and links
// pelk-gui, pelk-testbed and GoogleTest) and derive fixtures from FrameTest.
//
// What the main does before the first test (not when only listing tests):
//   - makes a NetnsPair and moves the process into its host namespace, so
//     every socket the frame opens lives there; pelk-sim goes to the device
//     namespace through testbed::SimDevice(Net(), ...);
//   - starts its own Xvfb (display picked by Xvfb itself) inside the host
//     namespace and points DISPLAY at it;
//   - sets HOME to a private temp dir, so ~/.flasher-gui is the test's own;
//   - initialises wxWidgets with a bare application object; toolkit log
//     messages and message output go to stderr, never to a modal box.
// When root, namespaces or Xvfb are missing, every FrameTest skips and says
// why.
//
//   class MyTest : public pelk::guitest::FrameTest {};
//   TEST_F(MyTest, Something) {
//     frame->DoLangLog(LL_STATUS, LM_NO_ANSWER);
//     EXPECT_EQ(StatusText(), u8"Нет ответа\n");
//     testbed::SimDevice sim(Net());            // device side, real ports
//     ASSERT_TRUE(sim.Start()) << sim.Error();
//     SetDeviceAddress(Net().DeviceAddr());
//     ASSERT_TRUE(WaitFor([&] { return ...; }, 3000));   // pumps events
//   }
#pragma once

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <functional>
#include <string>

#include "projectFrm.h"
#include "testbed.h"
#include "wx_pump.h"

namespace pelk::guitest {

namespace testbed = pelk::testbed;

// Empty when the environment is ready, else why the tests skip.
const std::string &SkipReason();
// The namespace pair the process lives in (host side). Valid unless skipped.
testbed::NetnsPair &Net();
// The private home directory (for ~/.flasher-gui).
const std::string &HomeDir();


class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new frame as the program builds it (Russian, compact layout, shown).
  // SetUp makes one; tests that change the settings make another.
  projectFrm *NewFrame();

  std::string LogText() const { return Utf8(frame->WxMemoLog->GetValue()); }
  std::string StatusText() const { return Utf8(frame->WxStatusBar1->GetStatusText(0)); }
  void SetDeviceAddress(const std::string &address) {
    frame->WxEdit1->SetValue(wxString::FromUTF8(address.c_str()));
  }
  // The click handlers, as a press would call them.
  void ClickFlash();
  // Shows the full layout with the log, as built before the compact one.
  void ShowFullLayout();
  // A selection confirmed in the file dialog.
  void Select(const std::string &path) { frame->SelectFirmware(wxString::FromUTF8(path.c_str())); }

  projectFrm *frame = nullptr;
  wxWeakRef<projectFrm> frameRef;
};

}  // namespace pelk::guitest
