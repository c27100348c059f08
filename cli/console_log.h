// Console output of flasher-cli: every progress text goes through Log to
// standard output; the level decides only whether a line end follows.
#pragma once

#include <string>

enum ConsoleLogLevel {
  CL_ERROR = 0,    // a failure that ends an operation
  CL_INFO = 1,     // ordinary lines and step outcomes
  CL_PARTIAL = 2,  // start of a step whose outcome follows on the same line
  CL_WARNING = 4,  // an unanswered write block
};

// printf-style text to standard output, then a newline unless CL_PARTIAL.
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A step's outcome word on its background colour, green for success and red
// for failure: "\e[42mOK\e[m". The bare word when the environment variable
// NO_COLOR is set and not empty, for terminals, logs and screen readers that
// take no escapes.
enum class Verdict { Good, Bad };
std::string Coloured(Verdict verdict, const char *word);

// Blocks the calling thread for ms milliseconds.
void SeelMs(int ms);
