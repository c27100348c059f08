/*
 * Runs a command line through /bin/sh in a process group of its own and collects its output and
 * errors through one pipe. StartCommand hands the process id and the pipe's reading end to a
 * ShellCommand, which its owner polls with Ended. The child is reaped in Ended or in Kill, and
 * ended_ marks that, so the process id is not used afterwards, when the system may have given it
 * to another process.
 */
#include "power_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace pelk::station {
namespace {

class ShellCommand : public RunningCommand {
 public:
  ShellCommand(pid_t pid, int output) : pid_(pid), output_(output) {}
  ~ShellCommand() override {
    // Dropping the object before the command ended kills the command.
    if (!ended_) Kill();
    close(output_);
  }

  bool Ended(int *exitCode) override {
    Read();
    if (ended_) {
      *exitCode = exitCode_;
      return true;
    }
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == 0) return false;
    ended_ = true;
    if (got < 0) {
      exitCode_ = 127;
    } else {
      // A command that exits with 3 gives 3; one ended by SIGTERM (15) gives 128 + 15 = 143, as a
      // shell reports it.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    Read();  // what it wrote just before it ended
    *exitCode = exitCode_;
    return true;
  }

  void Kill() override {
    if (ended_) return;
    kill(-pid_, SIGKILL);  // the shell and whatever it started
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    exitCode_ = 128 + SIGKILL;
    Read();
  }

  CommandOutput Output() override {
    Read();
    return captured_;
  }

 private:
  // Empties the pipe without waiting, so a chatty command never blocks on it.
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero means every writer has closed the pipe; a negative count is mostly an empty pipe.
      if (n <= 0) return;
      // The text never grows past kCommandOutputBytes, so this cannot wrap. With room for 10 and
      // 25 bytes read, 10 are kept and truncated is set; later bytes are still read, then dropped.
      const std::size_t room = kCommandOutputBytes - captured_.text.size();
      captured_.text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) > room) captured_.truncated = true;
    }
  }

  pid_t pid_;
  int output_;  // the pipe's reading end, non-blocking
  bool ended_ = false;
  int exitCode_ = 0;
  CommandOutput captured_;
};

}  // namespace

std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe for the command's output: ") + std::strerror(errno);
    return nullptr;
  }
  // The writing end blocks, as a command expects of its standard output.
  fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) & ~O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  // A command that reads its input meets the end at once instead of taking the operator's keys.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's process id, which is what lets Kill signal
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  std::string text = command;
  char *argv[] = {shell, flag, text.data(), nullptr};
  pid_t pid = 0;
  const int result = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copy of the writing end must go, or the pipe would never report its end.
  close(pipeEnds[1]);
  // posix_spawn returns the error number itself, hence strerror(result) and not errno. A mistyped
  // program inside the command is no failure here: the shell starts and exits with 127.
  if (result != 0) {
    close(pipeEnds[0]);
    *error = std::string("cannot start /bin/sh: ") + std::strerror(result);
    return nullptr;
  }
  return std::make_unique<ShellCommand>(pid, pipeEnds[0]);
}

}  // namespace pelk::station
