// Power commands run by the shell with a time limit, without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "power_command.h"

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

TEST(PowerCommand, OneThatHangsIsKilledWithWhatItStarted) {
  std::string error;
  // One sleep runs in the background and one in front, so the shell and two children are alive at
  // the kill; the final exit 0 would take 30 seconds to reach.
  std::unique_ptr<RunningCommand> running = StartCommand("sleep 30 & sleep 30; exit 0", &error);
  ASSERT_TRUE(running) << error;
  int exitCode = -1;
  EXPECT_FALSE(EndsWithin(*running, 200, &exitCode));
  const auto before = std::chrono::steady_clock::now();
  running->Kill();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Asked once, without polling: the end must already be known when Kill returns.
  ASSERT_TRUE(running->Ended(&exitCode));
  EXPECT_NE(exitCode, 0);
}

}  // namespace
}  // namespace pelk::station
