// A private Xvfb for one test process. Xvfb picks a free display itself
// (-displayfd) and is told to end when the process that started it ends, so
// a crashed or killed test leaves no display behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace pelk::guitest {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay &) = delete;
  XvfbDisplay &operator=(const XvfbDisplay &) = delete;

  // Starts Xvfb in the caller's network namespace; "" on success, else why not.
  std::string Start(int timeoutMs = 10000);
  // ":N" once started.
  const std::string &Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace pelk::guitest
