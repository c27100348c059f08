#include "console_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

void Log(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  if (level != CL_PARTIAL) std::putchar('\n');
}

namespace {
// getenv reads the variable alike on both platforms; only its presence and
// emptiness count, so no conversion of its text is needed.
bool ColoursWanted() {
  const char *noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}
}  // namespace

std::string Coloured(Verdict verdict, const char *word) {
  if (!ColoursWanted()) return word;
  return std::string(verdict == Verdict::Good ? "\033[42m" : "\033[41m") + word + "\033[m";
}

void SeelMs(int ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(ms) * 1000));
}
