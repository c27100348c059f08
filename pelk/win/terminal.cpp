#include "terminal.h"

#include <windows.h>

#include <io.h>

namespace pelk::app {

// A console answers GetConsoleMode; a pipe, a file or NUL does not.
bool IsTerminal(std::FILE *stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace pelk::app
