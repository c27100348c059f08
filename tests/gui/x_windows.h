// Top-level windows of the test display, seen from a connection of our own,
// for tests of the real flasher-gui program.
#pragma once

#include <string>

// The X window id of a top-level window of process pid (_NET_WM_PID) titled
// title (UTF-8), or 0.
unsigned long FindTopLevelWindow(const std::string &title, long pid);
// Asks the window to close, as a window manager's close box does.
bool RequestClose(unsigned long window);
