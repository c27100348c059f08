// Console output of flasher-cli: every progress text goes through Log to
// standard output; the level decides only whether a line end follows.
#pragma once

enum ConsoleLogLevel {
  CL_ERROR = 0,    // a failure that ends an operation
  CL_INFO = 1,     // ordinary lines and step outcomes
  CL_PARTIAL = 2,  // start of a step whose outcome follows on the same line
  CL_WARNING = 4,  // an unanswered write block
};

// printf-style text to standard output, then a newline unless CL_PARTIAL.
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Blocks the calling thread for ms milliseconds.
void SeelMs(int ms);
