/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The child puts the
 * write end on fd 3 and becomes Xvfb; the parent reads until a newline or the deadline. The
 * destructor ends the child and reaps it.
 */
#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pelk::guitest {

std::string XvfbDisplay::Start(int timeoutMs) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would come.
    if (getppid() != parent) _exit(1);
    dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on fd 3
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
           static_cast<char *>(nullptr));
    _exit(127);
  }
  // While the parent held a write end, read would not report the end of the pipe if Xvfb died.
  close(pipeFds[1]);

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[32];
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // Xvfb ended without naming a display
    // The number may arrive in pieces: "9" and then "9\n" give ":99".
    number.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) return "Xvfb named no display";
  name_ = ":" + number.substr(0, number.find('\n'));
  return "";
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace pelk::guitest
