/*
 * Runs the toolkit's events from inside a test by calling Yield repeatedly against a steady-clock
 * deadline.
 */
#include "wx_pump.h"

#include <wx/app.h>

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
    // With true, a nested call returns quietly instead of raising an assertion.
    wxTheApp->Yield(true);
    // Pump(0) yields exactly once, without sleeping.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
}

bool WaitFor(const std::function<bool()> &pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    // Asked once more, as pred may have turned true since the loop's check.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pelk::guitest
