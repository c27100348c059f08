// Letting a test's windows run: events, timers and queued calls, with a
// time limit. Shared by the flasher-gui and station window tests.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

namespace pelk::guitest {

// UTF-8 of a wxString, for comparisons with u8"" literals.
std::string Utf8(const wxString &text);
// Lets window events run (timer ticks, queued events, pending deletes).
void Pump(int ms = 0);
// Pumps until pred holds or timeoutMs has passed; returns pred's last value.
bool WaitFor(const std::function<bool()> &pred, int timeoutMs);

}  // namespace pelk::guitest
