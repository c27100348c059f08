/*
 * Passes the device's state to the kernel setting, remembering the last value that was written.
 */
#include "ping_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelk::sim {

bool WriteSetting(const std::string &path, const std::string &text, std::string *error) {
  // Without O_CREAT a missing path fails instead of leaving a plain file.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
  if (fd >= 0 && close(fd) != 0 && ok) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

void PingSwitch::Set(bool answers) {
  if (written_ == static_cast<int>(answers)) return;
  std::string error;
  if (WriteSetting(path_, answers ? "0" : "1", &error)) {
    // Changed only on success, so the next Set tries a failed write again; reported_ keeps the
    // repeats quiet.
    written_ = answers;
  } else if (!reported_) {
    std::fprintf(stderr, "pelk-sim: %s (ping does not follow the device)\n", error.c_str());
    reported_ = true;
  }
}

}  // namespace pelk::sim
