/*
 * Asks isatty about the descriptor behind the C stream.
 */
#include "terminal.h"

#include <unistd.h>

namespace pelk::app {

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

}  // namespace pelk::app
