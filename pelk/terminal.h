// Whether a standard stream is a terminal (a console on Windows), which
// decides between the live display and plain lines.
#pragma once

#include <cstdio>

namespace pelk::app {

bool IsTerminal(std::FILE *stream);

}  // namespace pelk::app
