#include "power_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace pelk::station {
namespace {

class ShellCommand : public RunningCommand {
 public:
  explicit ShellCommand(pid_t pid) : pid_(pid) {}
  ~ShellCommand() override {
    if (!ended_) Kill();
  }

  bool Ended(int *exitCode) override {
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
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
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
  }

 private:
  pid_t pid_;
  bool ended_ = false;
  int exitCode_ = 0;
};

}  // namespace

std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  std::string text = command;
  char *argv[] = {shell, flag, text.data(), nullptr};
  pid_t pid = 0;
  const int result = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    *error = std::string("cannot start /bin/sh: ") + std::strerror(result);
    return nullptr;
  }
  return std::make_unique<ShellCommand>(pid);
}

}  // namespace pelk::station
