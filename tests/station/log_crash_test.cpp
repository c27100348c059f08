// A station killed at any moment: a child process appends records in a loop
// and is killed with SIGKILL at seeded moments, many times, on the same log.
// After every kill each line is a whole record or is skipped by the reader,
// the whole records count 1, 2, 3, ... with no gap or repeat, and the next
// station goes on from the last whole record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "log_lock.h"
#include "log_samples.h"
#include "production_log.h"
#include "temp_dir.h"

namespace pelk::station {
namespace {

using testbed::TempDir;

constexpr std::uint32_t kSeed = 20261216;
constexpr int kKills = 50;
// Some records span many pages, so a kill can land inside their write.
constexpr std::size_t kLargeText = 16 * 1024;

enum ChildExit { kNoLock = 10, kNoOpen = 11, kWriteFailed = 12 };

LogSettings CrashLogSettings(const std::string &folder) {
  LogSettings settings;
  settings.folder = folder;
  settings.lot = "crash";
  settings.identity = test::SampleIdentity();
  settings.minFreeBytes = 0;
  return settings;
}

// A unit whose step gives its error text's length, so a reader can tell it whole.
UnitRecord CheckableUnit(std::size_t length) {
  UnitRecord unit = test::SampleUnit();
  unit.result = UnitResult::Fail;
  unit.error = std::string(length, 'e');
  unit.step = std::to_string(length);
  return unit;
}

// The child: a station that takes the lock, opens the log, appends its first
// record, says so on `ready` (a synced append can take long on a busy disk,
// so the kills that wait for it always find records written), and appends
// records until it is killed.
[[noreturn]] void AppendUntilKilled(const std::string &folder, std::uint32_t seed, int ready) {
  std::string error;
  const std::unique_ptr<LogLock> lock = LockLogFolder(folder, &error);
  if (!lock) _exit(kNoLock);
  ProductionLog log(CrashLogSettings(folder));
  if (!log.Open(&error)) _exit(kNoOpen);
  std::mt19937 sizes(seed);
  for (bool first = true;; first = false) {
    if (!log.Append(CheckableUnit(sizes() % 4 == 0 ? kLargeText : sizes() % 300), &error)) _exit(kWriteFailed);
    if (first && write(ready, "R", 1) != 1) _exit(kNoOpen);
  }
}

struct LogCheck {
  std::size_t wholeRecords = 0;
  std::size_t skippedLines = 0;
};

// Every record the reader returns is whole, and they count 1, 2, 3, ...
LogCheck CheckLog(const std::string &path) {
  LogContents contents;
  std::string error;
  EXPECT_TRUE(ReadLog(path, &contents, &error)) << error;
  for (std::size_t i = 0; i < contents.records.size(); ++i) {
    const nlohmann::json &record = contents.records[i];
    EXPECT_EQ(record["seq"], i + 1) << "record " << i << " of " << path;
    EXPECT_TRUE(record["error"].is_string() && record["step"].is_string() &&
                record["error"].get<std::string>().size() == std::stoul(record["step"].get<std::string>()))
        << "record " << i << " is not whole";
    EXPECT_TRUE(record.contains("running_version")) << "record " << i << " lacks its last field";
  }
  return {contents.records.size(), contents.skippedLines};
}

TEST(LogCrash, KilledWritersLeaveWholeRecordsAndSeqGoesOn) {
  TempDir dir("pelk-station-crash");
  const std::string folder = dir.File("log");
  const std::string path = folder + "/" + LogFileName("crash", 0);
  std::mt19937 moments(kSeed);
  RecordProperty("seed", static_cast<int>(kSeed));

  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(kSeed));
    const std::uint32_t childSeed = moments();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      AppendUntilKilled(folder, childSeed, ready[1]);
    }
    close(ready[1]);
    // Most kills land among the appends; every fifth anywhere from the
    // start, in the lock, the reading or the repair of a torn end.
    char c;
    if (kill % 5 != 0 && read(ready[0], &c, 1) != 1) ADD_FAILURE() << "the child did not write its first record";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + moments() % 9500));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << WEXITSTATUS(status);
    CheckLog(path);
    if (HasFailure()) return;
  }

  const LogCheck beforeRestart = CheckLog(path);
  ASSERT_GT(beforeRestart.wholeRecords, 0u) << "no child got to write";
  std::printf("%zu whole records, %zu torn lines skipped\n", beforeRestart.wholeRecords, beforeRestart.skippedLines);
  RecordProperty("torn_lines", static_cast<int>(beforeRestart.skippedLines));

  ProductionLog log(CrashLogSettings(folder));
  std::string error;
  ASSERT_TRUE(log.Open(&error)) << error;
  EXPECT_EQ(log.LastSeq(), static_cast<std::int64_t>(beforeRestart.wholeRecords));
  EXPECT_EQ(log.Tally().units.failed, static_cast<int>(beforeRestart.wholeRecords));
  ASSERT_TRUE(log.Append(CheckableUnit(10), &error)) << error;
  const LogCheck afterRestart = CheckLog(path);
  EXPECT_EQ(afterRestart.wholeRecords, beforeRestart.wholeRecords + 1);
  EXPECT_EQ(afterRestart.skippedLines, beforeRestart.skippedLines);
}

}  // namespace
}  // namespace pelk::station
