#include "interrupts.h"

#include <windows.h>

#include <atomic>

namespace pelk::app {
namespace {

// Windows ends the process about 5 s after a close event; the station's
// last records take far less.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<int> interrupts{0};
std::atomic<bool> closing{false};
HANDLE runEnded = nullptr;

// Called on a thread of its own that Windows starts for the event.
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupts.fetch_add(1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      closing.store(true);
      // Returning lets Windows end the process: wait for the run's end first.
      if (runEnded != nullptr) WaitForSingleObject(runEnded, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

InterruptWatch::InterruptWatch() {
  runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  // A close handler still waiting must not wait on a closed handle: it is
  // set, and stays open until the process ends.
  if (runEnded != nullptr) SetEvent(runEnded);
}

int InterruptWatch::Interrupts() const { return interrupts.load(); }
bool InterruptWatch::Closing() const { return closing.load(); }

void InterruptWatch::RunEnded() {
  if (runEnded != nullptr) SetEvent(runEnded);
}

void IgnoreBrokenPipes() {}

std::thread StartUninterrupted(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace pelk::app
