// One station per log folder: a second process is refused while the first
// holds the lock, and the lock is free again when its holder ends, even by
// SIGKILL.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "log_lock.h"
#include "temp_dir.h"

namespace pelk::station {
namespace {

using testbed::TempDir;
using testbed::WriteFile;

// Runs LockLogFolder in a child process; its refusal text comes back through a pipe.
struct ChildAttempt {
  bool locked = false;
  std::string refusal;
};

ChildAttempt TryLockInChild(const std::string &folder) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string error;
    const bool locked = LockLogFolder(folder, &error) != nullptr;
    if (write(pipeFds[1], error.data(), error.size()) < 0) _exit(3);
    _exit(locked ? 0 : 1);
  }
  close(pipeFds[1]);
  ChildAttempt attempt;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) attempt.refusal.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  attempt.locked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return attempt;
}

TEST(LogLock, SecondProcessIsRefusedWithTheFolderNamed) {
  TempDir dir("pelk-station-lock");
  const std::string folder = dir.File("log");  // made by the lock
  std::string error;
  std::unique_ptr<LogLock> lock = LockLogFolder(folder, &error);
  ASSERT_NE(lock, nullptr) << error;

  const ChildAttempt second = TryLockInChild(folder);
  EXPECT_FALSE(second.locked);
  EXPECT_NE(second.refusal.find("another station is running on the log folder " + folder), std::string::npos)
      << second.refusal;
  EXPECT_NE(second.refusal.find("(process " + std::to_string(getpid()) + ")"), std::string::npos)
      << second.refusal;
  // The same process opening it again is a second station too.
  EXPECT_EQ(LockLogFolder(folder, &error), nullptr);

  lock.reset();
  EXPECT_TRUE(TryLockInChild(folder).locked);
}

TEST(LogLock, KilledHolderLeavesTheFolderFree) {
  TempDir dir("pelk-station-lock");
  const std::string folder = dir.File("log");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::string error;
    std::unique_ptr<LogLock> lock = LockLogFolder(folder, &error);
    if (!lock || write(ready[1], "L", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder could not lock";
  close(ready[0]);

  std::string error;
  EXPECT_EQ(LockLogFolder(folder, &error), nullptr);
  EXPECT_NE(error.find("(process " + std::to_string(holder) + ")"), std::string::npos) << error;

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_NE(LockLogFolder(folder, &error), nullptr) << error;
}

TEST(LogLock, FolderThatCannotBeMadeIsAnError) {
  TempDir dir("pelk-station-lock");
  ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
  std::string error;
  EXPECT_EQ(LockLogFolder(dir.File("file/log"), &error), nullptr);
  EXPECT_NE(error.find(dir.File("file/log")), std::string::npos) << error;
  EXPECT_EQ(error.find("another station"), std::string::npos) << error;
}

}  // namespace
}  // namespace pelk::station
