#include "guitest.h"

namespace pelk::guitest {

void FrameTest::SetUp() {
  if (!SkipReason().empty()) GTEST_SKIP() << SkipReason();
  NewFrame();
}

projectFrm *FrameTest::NewFrame() {
  if (frameRef) {
    frame->Destroy();
    WaitFor([this] { return !frameRef; }, 2000);
  }
  frame = new projectFrm(nullptr, 1, wxT("project"), wxDefaultPosition, wxDefaultSize,
                         wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
  frameRef = frame;
  frame->Show(true);
  Pump();
  return frame;
}

void FrameTest::TearDown() {
  if (!SkipReason().empty()) return;  // skipped in SetUp: no toolkit to pump
  if (frameRef) {
    frame->Destroy();
    WaitFor([this] { return !frameRef; }, 2000);
  }
  Pump();  // one more pass sends the window's end to the display
  frame = nullptr;
}

void FrameTest::ClickFlash() {
  // Through the event table, as the button's own click travels.
  wxCommandEvent click(wxEVT_BUTTON, projectFrm::ID_WXBUTTON3);
  click.SetEventObject(frame->WxButton3);
  frame->WxButton3->GetEventHandler()->ProcessEvent(click);
}

void FrameTest::ShowFullLayout() {
  frame->WxCheckBoxDebug->Show();
  frame->WxButtonPing->Show();
  frame->WxButtonShowArp->Show();
  frame->WxButtonSNMP->Show();
  frame->WxMemoLog->Show();
  frame->SetSize(347, 284);
  frame->Center();
}

}  // namespace pelk::guitest
