// The window as a user sees it: controls, identifiers, geometry, labels in
// both languages, the compact layout, settings, closing.
#include <wx/display.h>
#include <wx/fileconf.h>

#include <fstream>

#include "command_line.h"
#include "guitest.h"

namespace pelk::guitest {
namespace {

// Adds nothing to FrameTest; it gives the window's tests a suite name of their own.
class WindowTest : public FrameTest {};

// One row of the table below: the window name used for the lookup and what that control must look
// like at start. Positions and sizes are in pixels.
struct ControlCase {
  const char *name;
  int id;
  wxPoint position;
  wxSize size;
  const char *label;  // nullptr: not a labelled control
  bool shownInCompactLayout;
};

// The visible controls all end by y = 27, which is why the compact frame can be so low; the rows
// from y = 52 down belong to the full layout and start hidden.
const ControlCase kControls[] = {
    {"WxEdit1", 1002, {5, 5}, {105, 16}, nullptr, true},
    {"WxButtonPing", 1003, {117, 52}, {34, 22}, "PING", false},
    {"WxMemoLog", 1004, {5, 75}, {327, 156}, nullptr, false},
    {"WxButtonShowArp", 1005, {160, 52}, {108, 22}, u8"Показать ARP", false},
    {"WxButton3", 1006, {244, 5}, {88, 22}, u8"Прошивка", true},
    {"WxButton4", 1008, {117, 5}, {120, 22}, u8"Выбрать прошивку", true},
    {"WxCheckBoxDebug", 1009, {5, 52}, {103, 18}, u8"Отладка данных", false},
    {"WxButtonSNMP", 1010, {276, 52}, {56, 22}, "SNMP", false},
    {"WxGaugeProgress", 1012, {5, 30}, {327, 16}, nullptr, false},
};

// Looks up each control by its window name. A missing control ends the test at once, since the
// checks after it use the pointer; other mismatches are collected, and the trace says which row
// they belong to.
TEST_F(WindowTest, EveryControlHasItsIdentifierGeometryLabelAndVisibility) {
  for (const ControlCase &c : kControls) {
    SCOPED_TRACE(c.name);
    wxWindow *control = frame->FindWindow(wxString::FromUTF8(c.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetParent(), frame);  // straight on the frame, no panel
    EXPECT_EQ(control->GetId(), c.id);
    // Relative to the parent, so the table's numbers hold as long as the parent is the frame
    // itself.
    EXPECT_EQ(control->GetPosition(), c.position);
    EXPECT_EQ(control->GetSize(), c.size);
    if (c.label) {
      EXPECT_EQ(Utf8(control->GetLabel()), c.label);
    }
    EXPECT_EQ(control->IsShown(), c.shownInCompactLayout);
  }
}

// Pins the state before any user action: window geometry and style, which buttons can be pressed,
// the status text, and that neither a socket nor a firmware image exists yet.
TEST_F(WindowTest, StartsCompactRussianWithOnlyTheSelectButtonEnabled) {
  EXPECT_EQ(frame->GetId(), 1);
  EXPECT_EQ(Utf8(frame->GetTitle()), u8"Velmar Прошивка");
  EXPECT_EQ(frame->GetSize(), wxSize(347, 98));
  EXPECT_EQ(frame->CompactLayout, 1);
  EXPECT_EQ(frame->LangRussian, 1);

  const wxRect screen = wxDisplay(0u).GetGeometry();
  const wxRect window = frame->GetRect();
  // Integer halving may round either way, hence the tolerance of one pixel. On a 1024 by 768
  // screen a 347 by 98 window belongs near x = 338, y = 335.
  EXPECT_NEAR(window.x, (screen.width - window.width) / 2, 1);
  EXPECT_NEAR(window.y, (screen.height - window.height) / 2, 1);

  const long style = frame->GetWindowStyleFlag();
  EXPECT_TRUE(style & wxMINIMIZE_BOX);
  EXPECT_TRUE(style & wxCLOSE_BOX);
  // The size is fixed: the user can neither drag the border nor maximize, but can still minimize
  // and close.
  EXPECT_FALSE(style & wxRESIZE_BORDER);
  EXPECT_FALSE(style & wxMAXIMIZE_BOX);

  EXPECT_EQ(Utf8(frame->WxEdit1->GetValue()), "192.168.15.20");
  EXPECT_TRUE(frame->WxButton4->IsEnabled());
  EXPECT_FALSE(frame->WxButton3->IsEnabled());
  EXPECT_EQ(frame->GetStatusBar(), frame->WxStatusBar1);
  EXPECT_EQ(frame->WxStatusBar1->GetId(), 1001);
  EXPECT_EQ(frame->WxStatusBar1->GetFieldsCount(), 1);
  EXPECT_EQ(StatusText(), "www.example.com");
  EXPECT_EQ(LogText(), "");
  // No socket is created or claimed merely by opening the window.
  EXPECT_EQ(frame->WxUdpSocket, nullptr);
  EXPECT_FALSE(frame->SocketHeld());
  EXPECT_EQ(frame->Image().FlashMem, nullptr);
  EXPECT_EQ(frame->Image().FlashMemUse, 0);
}

TEST_F(WindowTest, ControlsCarryTheirStylesFontAndGaugeState) {
  EXPECT_TRUE(frame->WxMemoLog->IsMultiLine());
  EXPECT_TRUE(frame->WxMemoLog->HasFlag(wxTE_READONLY));
  const wxFont font = frame->WxMemoLog->GetFont();
  EXPECT_EQ(font.GetPointSize(), 8);
  EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_FALSE(font.GetUnderlined());
  EXPECT_FALSE(frame->WxCheckBoxDebug->GetValue());

  EXPECT_EQ(frame->WxGaugeProgress->GetRange(), 100);
  // The gauge starts at 45 of 100 although nothing has run yet; it is part of the expected start
  // state.
  EXPECT_EQ(frame->WxGaugeProgress->GetValue(), 45);
  EXPECT_EQ(frame->WxGaugeProgress->GetForegroundColour(), wxColour(255, 0, 255, 255));
  EXPECT_FALSE(frame->WxGaugeProgress->IsVertical());

  ASSERT_NE(frame->WxTimer1, nullptr);
  EXPECT_TRUE(frame->WxTimer1->IsRunning());
  EXPECT_EQ(frame->WxTimer1->GetInterval(), 1000);
  // A repeating timer: it ticks once a second until stopped, so it also fires while other tests
  // pump events.
  EXPECT_FALSE(frame->WxTimer1->IsOneShot());
  EXPECT_EQ(frame->WxTimer1->GetId(), 1011);

  ASSERT_NE(frame->WxOpenFileDialog, nullptr);
  EXPECT_EQ(Utf8(frame->WxOpenFileDialog->GetMessage()), "Choose a file");
  EXPECT_EQ(Utf8(frame->WxOpenFileDialog->GetWildcard()), "HEX files (*.hex)|*.hex");

  const wxIcon icon = frame->GetIcon();
  ASSERT_TRUE(icon.IsOk());
  EXPECT_EQ(icon.GetWidth(), 32);
  EXPECT_EQ(icon.GetHeight(), 32);
}

// The switch works on a live frame. The ARP button and the debug check box keep their Russian
// labels, and the status text already shown is left alone.
TEST_F(WindowTest, EnglishSwitchChangesTitleAndFirmwareButtonsOnly) {
  frame->SetLangEng();
  EXPECT_EQ(frame->LangRussian, 0);
  EXPECT_EQ(Utf8(frame->GetTitle()), "Velmar flasher");
  EXPECT_EQ(Utf8(frame->WxButton4->GetLabel()), "Select firmware");
  EXPECT_EQ(Utf8(frame->WxButton3->GetLabel()), "Start Flash");
  EXPECT_EQ(Utf8(frame->WxButtonShowArp->GetLabel()), u8"Показать ARP");
  EXPECT_EQ(Utf8(frame->WxCheckBoxDebug->GetLabel()), u8"Отладка данных");
  EXPECT_EQ(StatusText(), "www.example.com");
  // Messages logged after the switch come out in English.
  frame->DoLangLog(LL_STATUS, LM_NO_ANSWER);
  EXPECT_EQ(StatusText(), "No answer");
}

// Checks the default community on the frame from SetUp, then writes a settings file and builds a
// second frame, which must pick up both values.
TEST_F(WindowTest, SettingsFileGivesStatusTextAndSnmpCommunity) {
  // The default, before the test writes its settings file.
  EXPECT_EQ(Utf8(frame->SnmpReadCommunity()), "public");
  {
    // The inner block closes the stream, so the text is on disk before NewFrame runs.
    std::ofstream config(HomeDir() + "/.flasher-gui");
    config << "StatusText=flasher.example.org\nSnmpCommunity=secret\n";
  }
  NewFrame();
  // Removed before the checks so that later tests start without it. The new frame must therefore
  // have read the file by now.
  std::remove((HomeDir() + "/.flasher-gui").c_str());
  EXPECT_EQ(StatusText(), "flasher.example.org");
  EXPECT_EQ(Utf8(frame->SnmpReadCommunity()), "secret");
}

TEST_F(WindowTest, ActivationIsSwallowed) {
  wxActivateEvent activate(wxEVT_ACTIVATE, true, frame->GetId());
  activate.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(activate);
  // A handler that wanted the event processed further would have called Skip().
  EXPECT_FALSE(activate.GetSkipped());
}

TEST_F(WindowTest, CloseWhenIdleDestroysTheFrame) {
  EXPECT_TRUE(frame->Close());
  // Destroying a top-level window is deferred to the event loop, so the test pumps until frameRef
  // turns empty. The raw frame pointer must not be used after that.
  EXPECT_TRUE(WaitFor([this] { return !frameRef; }, 2000));
}

// Closing while the socket is held is put off: the frame stays alive with the close marked as
// pending, and EndSocketOperation lets it go through.
TEST_F(WindowTest, CloseDuringASocketRunWaitsForItsEnd) {
  ASSERT_TRUE(frame->BeginSocketOperation());
  EXPECT_FALSE(frame->BeginSocketOperation());  // one holder at a time
  frame->Close();
  // Gives a frame that was wrongly destroyed at once the time to disappear before the next check.
  Pump(50);
  ASSERT_TRUE(frameRef);
  EXPECT_TRUE(frame->ClosePending());
  // The last use of frame here, since it may be gone as soon as events run again.
  frame->EndSocketOperation();
  EXPECT_TRUE(WaitFor([this] { return !frameRef; }, 2000));
}

}  // namespace
}  // namespace pelk::guitest

namespace pelk::guitest {
namespace {

// The arguments after the program name, and whether they must select English.
struct CommandLineCase {
  std::vector<const char *> args;
  bool english;
};

TEST(CommandLineTest, OnlyACleanEngSwitchSelectsEnglish) {
  const CommandLineCase cases[] = {
      {{}, false},
      {{"-eng"}, true},
      {{"-eng", "firmware.hex"}, false},  // stray parameter: parse fails
      {{"-eng", "-x"}, false},            // unknown option
      {{"--eng"}, false},                 // no long form
      {{"-ENG"}, false},                  // names compare exactly
  };
  for (const CommandLineCase &c : cases) {
    std::vector<wxString> strings = {wxT("flasher-gui")};
    for (const char *a : c.args) strings.push_back(wxString::FromUTF8(a));
    std::vector<wxChar *> argv;
    // Owns the writable wide characters that argv points into. It is filled completely before
    // addresses are taken, because growing the vector could move the strings.
    std::vector<std::wstring> storage(strings.begin(), strings.end());
    for (std::wstring &s : storage) argv.push_back(&s[0]);
    // The closing null is not counted in argc: "-eng" with "firmware.hex" gives argc 3 and four
    // entries in argv.
    argv.push_back(nullptr);
    EXPECT_EQ(EnglishRequested(int(storage.size()), argv.data()), c.english)
        << (c.args.empty() ? "" : c.args[0]) << " and " << c.args.size() << " arguments";
  }
}

}  // namespace
}  // namespace pelk::guitest
