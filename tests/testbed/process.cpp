/*
 * Runs a child program in a process group of its own and gathers its exit state and output. Start
 * prepares arguments, environment and capture files, then forks. Wait, Terminate and Running all
 * look for the end through Reap and store it through Collect. From then on reaped_ is set and they
 * answer from last_ or from the flag, without touching the pid again.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char **environ;

namespace pelk::testbed {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string> &additions) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string &add : additions) {
    // The key keeps its '=', so "PATH=/x" gives "PATH=" and replaces that entry but not
    // "PATHEXT=...".
    const std::string key = add.substr(0, add.find('=') + 1);
    bool replaced = false;
    for (std::string &cur : env) {
      if (cur.compare(0, key.size(), key) == 0) {
        cur = add;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(add);
  }
  return env;
}

// The pointers lead into the given strings, so the vector must stay alive and unchanged while they
// are used. The closing null is what exec takes as the end of the list.
std::vector<char *> CPointers(std::vector<std::string> &strings) {
  std::vector<char *> ptrs;
  for (std::string &s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Runs in the child after fork: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char *workDir, int outFd, int errFd, char *const *argv,
                            char *const *envp) {
  // Makes the child's pid its group id, which is what every kill(-pid_) relies on.
  setpgid(0, 0);
  // A child starts with the default signal handling, whatever the test runner set.
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal mask and ignored signals both survive exec, so without these two steps the
  // program could miss a SIGTERM.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) signal(sig, SIG_DFL);
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // dup2 leaves close-on-exec off on the copies, so 1 and 2 stay open across exec while the
  // originals close.
  dup2(outFd, 1);
  dup2(errFd, 2);
  if (workDir != nullptr && chdir(workDir) != 0) {
    static const char msg[] = "cannot enter the working directory\n";
    (void)!write(2, msg, sizeof msg - 1);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(126);
  }
  // Returns only on failure. The program is looked up in the PATH of the test process, not in one
  // set through envp.
  execvpe(argv[0], argv, envp);
  static const char msg[] = "exec failed\n";
  (void)!write(2, msg, sizeof msg - 1);
  _exit(127);
}

}  // namespace

std::string ProcessResult::Describe() const {
  std::string s;
  if (!started) s = "not started";
  else if (timedOut) s = "timed out (killed)";
  else if (exited) s = "exit " + std::to_string(exitStatus);
  else s = "signal " + std::to_string(signal);
  return s + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
}

Process::Process(std::vector<std::string> argv, ProcessOptions options)
    : argv_(std::move(argv)), options_(std::move(options)) {}

Process::~Process() {
  if (pid_ > 0 && !reaped_) Terminate(1000);
}

bool Process::Start() {
  // pid_ keeps its value after the child has ended, so one object runs one child; only a failed
  // Start can be repeated.
  if (pid_ > 0) {
    error_ = "already started";
    return false;
  }
  if (capture_.Path().empty() || argv_.empty()) {
    error_ = "no capture directory or empty argv";
    return false;
  }
  // Everything that allocates is done before the fork, because the child may not use the heap
  // safely if another thread held its lock.
  std::vector<std::string> args;
  if (!options_.netns.empty()) args = {"ip", "netns", "exec", options_.netns};
  args.insert(args.end(), argv_.begin(), argv_.end());
  std::vector<std::string> env = MergedEnvironment(options_.env);
  std::vector<char *> argp = CPointers(args);
  std::vector<char *> envp = CPointers(env);

  // The caller's descriptor is duplicated so that the close after the fork leaves the caller's own
  // one open.
  const int outFd = options_.stdoutFd >= 0
                        ? fcntl(options_.stdoutFd, F_DUPFD_CLOEXEC, 3)
                        : open(capture_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(capture_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (outFd < 0 || errFd < 0) {
    error_ = std::string("cannot create capture files: ") + std::strerror(errno);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    return false;
  }
  const char *workDir = options_.workDir.empty() ? nullptr : options_.workDir.c_str();
  pid_ = fork();
  if (pid_ == 0) ExecChild(workDir, outFd, errFd, argp.data(), envp.data());
  // Saved first, since the two closes may overwrite errno.
  const int forkErrno = errno;
  close(outFd);
  close(errFd);
  if (pid_ < 0) {
    error_ = std::string("fork failed: ") + std::strerror(forkErrno);
    return false;
  }
  setpgid(pid_, pid_);  // also from here, so a kill right away finds the group
  reaped_ = false;
  last_ = ProcessResult();
  last_.started = true;
  return true;
}

// Polls every 5 ms and returns true once the child is gone. The look comes before the deadline
// check, so a timeout of 0 still makes one full check, as Running needs.
bool Process::Reap(int timeoutMs, int *status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Look without reaping: while the child is a zombie its group id cannot
    // be reused, so the group kill below hits only what it left behind.
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0, which is
    // why info is zeroed and compared.
    if (r == 0 && info.si_pid == pid_) {
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, status, 0) < 0 && errno == EINTR) {
      }
      return true;
    }
    if (r < 0 && errno != EINTR) {
      *status = 0;
      return true;  // gone (reaped elsewhere)
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Splits the wait status: a child that ends with exit 2 gives exited true, exitStatus 2, signal 0;
// one killed by SIGKILL gives exited false, exitStatus -1, signal 9.
ProcessResult Process::Collect(int status, bool timedOut) {
  reaped_ = true;
  last_.started = true;
  last_.timedOut = timedOut;
  last_.exited = WIFEXITED(status);
  last_.exitStatus = last_.exited ? WEXITSTATUS(status) : -1;
  last_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  last_.out = Stdout();
  last_.err = Stderr();
  return last_;
}

ProcessResult Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return last_;
  if (reaped_) return last_;
  int status = 0;
  if (Reap(timeoutMs, &status)) return Collect(status, false);
  // The whole group is killed, then the child gets up to 5 s to become reapable.
  kill(-pid_, SIGKILL);
  Reap(5000, &status);
  return Collect(status, true);
}

ProcessResult Process::Run(int timeoutMs) {
  if (!Start()) {
    ProcessResult r;
    // The start error goes into err, so Describe shows it below "not started".
    r.err = error_;
    return r;
  }
  return Wait(timeoutMs);
}

ProcessResult Process::Terminate(int graceMs) {
  if (pid_ <= 0 || reaped_) return last_;
  kill(-pid_, SIGTERM);
  int status = 0;
  // Ending within the grace period counts as a normal end; timedOut is set only when SIGKILL was
  // needed.
  if (Reap(graceMs, &status)) return Collect(status, false);
  kill(-pid_, SIGKILL);
  Reap(5000, &status);
  return Collect(status, true);
}

bool Process::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (Reap(0, &status)) {
    // Seeing the end also reaps the child, so the result is stored here for a later Wait or
    // Terminate.
    Collect(status, false);
    return false;
  }
  return true;
}

std::string Process::Stdout() const {
  std::string s;
  ReadFile(capture_.File("stdout"), &s);
  return s;
}

std::string Process::Stderr() const {
  std::string s;
  ReadFile(capture_.File("stderr"), &s);
  return s;
}

std::string ReportFromChild(const std::function<std::string()> &body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(out[0]);
    const std::string report = body();
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the pipe.
  close(out[1]);
  std::string report;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  // Reaped only after the pipe is drained: a child blocked on a full pipe could not exit.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return report;
}

}  // namespace pelk::testbed
