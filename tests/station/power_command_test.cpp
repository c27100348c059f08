// Power commands run by the shell with a time limit, without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "power_command.h"
#include "temp_dir.h"

namespace pelk::station {
namespace {

// Polls a command until it ends or ms pass.
bool EndsWithin(RunningCommand &command, int ms, int *exitCode) {
  // With ms at 200 this polls at 0, 10, up to 200, so 21 times. The first poll comes before the
  // first sleep, so a command that has already ended returns at once.
  for (int waited = 0; waited <= ms; waited += 10) {
    if (command.Ended(exitCode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PowerCommand, TheShellRunsItAndItsStatusComesBack) {
  for (const auto &[command, status] : std::vector<std::pair<std::string, int>>{{"exit 0", 0}, {"exit 3", 3}, {"true && false", 1}}) {
    std::string error;
    std::unique_ptr<RunningCommand> running = StartCommand(command, &error);
    ASSERT_TRUE(running) << error;
    int exitCode = -1;
    ASSERT_TRUE(EndsWithin(*running, 5000, &exitCode)) << command;
    EXPECT_EQ(exitCode, status) << command;
  }
}

// Its standard output and error come back to the station (which logs them)
// instead of going to the station's own standard output; a chatty command
// never blocks on a full pipe, and only the first 4 KiB are kept.
TEST(PowerCommand, ItsOutputIsCapturedNotInherited) {
  const struct {
    const char *command;
    std::string output;
    bool truncated;
  } cases[] = {
      {"echo relay 1 off; echo 'no such relay' >&2; exit 2", "relay 1 off\nno such relay\n", false},
      {"true", "", false},
      {"head -c 200000 /dev/zero | tr '\\0' x", std::string(kCommandOutputBytes, 'x'), true},
  };
  for (const auto &c : cases) {
    std::string error;
    std::unique_ptr<RunningCommand> running = StartCommand(c.command, &error);
    ASSERT_TRUE(running) << error;
    int exitCode = -1;
    ASSERT_TRUE(EndsWithin(*running, 5000, &exitCode)) << c.command << ": blocked on its output?";
    const CommandOutput output = running->Output();
    EXPECT_EQ(output.text, c.output) << c.command;
    EXPECT_EQ(output.truncated, c.truncated) << c.command;
  }
}

// Whether process pid still runs: a zombie (killed, not yet reaped by
// whoever inherited it) runs no more.
bool Runs(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(PowerCommand, OneThatHangsIsKilledWithWhatItStarted) {
  testbed::TempDir dir("pelk-power");
  const std::string pidFile = dir.File("background.pid");
  std::string error;
  std::unique_ptr<RunningCommand> running =
      StartCommand("sleep 30 & echo $! > '" + pidFile + "'; sleep 30; exit 0", &error);
  ASSERT_TRUE(running) << error;
  int exitCode = -1;
  long background = 0;
  for (int waited = 0; waited < 5000 && background == 0; waited += 10) {
    std::ifstream(pidFile) >> background;
    if (background == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(background, 0) << "the command did not start its background child";
  ASSERT_TRUE(Runs(background));
  EXPECT_FALSE(running->Ended(&exitCode));
  const auto before = std::chrono::steady_clock::now();
  running->Kill();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  ASSERT_TRUE(running->Ended(&exitCode));
  EXPECT_NE(exitCode, 0);
  // SIGKILL to the group is delivered at once, but the kernel may take a
  // moment to end the process.
  for (int waited = 0; waited < 2000 && Runs(background); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Runs(background)) << "the background child " << background << " outlived the kill";
}

}  // namespace
}  // namespace pelk::station
