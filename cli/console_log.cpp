#include "console_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

void Log(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  if (level != CL_PARTIAL) std::putchar('\n');
}

void SeelMs(int ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(ms) * 1000));
}
