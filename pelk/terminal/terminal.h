// Whether a standard stream is a terminal (a console on Windows) and how
// many lines it shows, which decide between the live display and plain lines.
#pragma once

#include <cstdio>

namespace pelk::app {

bool IsTerminal(std::FILE *stream);

// The terminal's height in lines; 0 when it cannot be told.
int TerminalRows(std::FILE *stream);
// Its width in columns; 0 when it cannot be told.
int TerminalColumns(std::FILE *stream);

// NO_COLOR set to anything but the empty text turns colour off.
inline bool ColourWanted(const char *noColor) { return noColor == nullptr || *noColor == '\0'; }

}  // namespace pelk::app
