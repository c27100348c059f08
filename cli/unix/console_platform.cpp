#include "console_platform.h"

// The terminal takes UTF-8 and escapes as they are; nothing to prepare.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}
