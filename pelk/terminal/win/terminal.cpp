/*
 * Asks the console handle behind the C stream; when the console query fails, the answer is false
 * or a size of 0.
 */
#include "terminal.h"

#include <windows.h>

#include <io.h>

namespace pelk::app {

namespace {
HANDLE HandleOf(std::FILE *stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }
}  // namespace

// A console answers GetConsoleMode; a pipe, a file or NUL does not.
bool IsTerminal(std::FILE *stream) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int TerminalRows(std::FILE *stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  // Both edges belong to the window, so Top 10 and Bottom 39 make 30 lines. The buffer itself may
  // be far taller.
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

int TerminalColumns(std::FILE *stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace pelk::app
