#include "guitest.h"

#include <chrono>
#include <thread>

namespace pelk::guitest {

std::string Utf8(const wxString &text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

void Pump(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->Yield(true);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
}

bool WaitFor(const std::function<bool()> &pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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
