// A child process for tests: argv run directly or inside a network namespace
// (`ip netns exec NS ...`), stdin from /dev/null, stdout and stderr captured
// to files (so a chatty child never blocks on a full pipe), in a process
// group of its own so a timeout kills everything it started.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace pelk::testbed {

struct ProcessOptions {
  std::string netns;             // empty: the test's own namespace
  std::string workDir;           // empty: the test's working directory
  std::vector<std::string> env;  // "NAME=value" added to (or replacing in) the environment
  int stdoutFd = -1;             // >= 0: the child's standard output (a pipe of the test's), not captured
};

struct ProcessResult {
  bool started = false;
  bool timedOut = false;  // killed after the time limit
  int exitStatus = -1;    // valid when exited
  bool exited = false;    // normal exit (not a signal)
  int signal = 0;         // the signal that ended it, if any
  std::string out;
  std::string err;
  // "exit 2" / "signal 9" / "timed out", followed by stdout and stderr.
  std::string Describe() const;
};

class Process {
 public:
  Process(std::vector<std::string> argv, ProcessOptions options = {});
  ~Process();  // terminates a child still running
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // Starts in the background. False (and Error()) when fork/exec setup fails.
  bool Start();
  // Waits at most timeoutMs; on timeout the process group gets SIGKILL and
  // the result says timedOut.
  ProcessResult Wait(int timeoutMs);
  // Start + Wait.
  ProcessResult Run(int timeoutMs);
  // SIGTERM, then SIGKILL to the group after graceMs.
  ProcessResult Terminate(int graceMs = 3000);

  bool Running();
  pid_t Pid() const { return pid_; }
  // What the child wrote so far (also while it runs).
  std::string Stdout() const;
  std::string Stderr() const;
  const std::string &Error() const { return error_; }

 private:
  ProcessResult Collect(int status, bool timedOut);
  bool Reap(int timeoutMs, int *status);

  std::vector<std::string> argv_;
  ProcessOptions options_;
  TempDir capture_{"pelk-proc"};
  pid_t pid_ = -1;
  bool reaped_ = false;
  ProcessResult last_;
  std::string error_;
};

// Runs body in a forked child (which may enter a namespace or drop its
// rights for good without touching the test) and returns the text it gave.
std::string ReportFromChild(const std::function<std::string()> &body);

}  // namespace pelk::testbed
