/*
 * Asks the descriptor behind the C stream: isatty for the kind, the TIOCGWINSZ ioctl for the size.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace pelk::app {

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int TerminalRows(std::FILE *stream) {
  winsize size{};
  // A pipe or a file fails here.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

int TerminalColumns(std::FILE *stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace pelk::app
