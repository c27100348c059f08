// The backup file exists under its time-stamped name only when complete:
// written as NAME.part beside it, synced and renamed. Watched with inotify
// in the working dir while the real program runs, killed halfway, or meets
// a name it cannot take.
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "folder_watch.h"

namespace pelk::e2e {
namespace {

bool IsBackupName(const std::string &name) {
  static const std::regex kBackup(R"(fw-\d{4}(-\d{2}){5}\.back)");
  return std::regex_match(name, kBackup);
}
bool IsTemporaryName(const std::string &name) {
  const std::string suffix = ".part";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         IsBackupName(name.substr(0, name.size() - suffix.size()));
}

std::vector<std::string> Matching(const std::vector<std::string> &names,
                                  bool (*matches)(const std::string &)) {
  std::vector<std::string> found;
  for (const std::string &name : names) {
    if (matches(name)) found.push_back(name);
  }
  return found;
}

TEST_F(CliTest, BackupNameAppearsOnlyByARenameOfTheWrittenFile) {
  const Bytes old = Pattern(0x3000, 8);
  StartSim({}, old);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 9))));
  FolderWatch watch(work_.Path());
  ASSERT_TRUE(watch.Ok()) << watch.Error();

  const CliRun run = RunCli({"fw.hex", net_->DeviceAddr()});
  watch.Drain();

  ASSERT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  ASSERT_EQ(run.backups.size(), 1u);
  const std::string name = run.backups[0];
  ASSERT_TRUE(IsBackupName(name)) << name;
  EXPECT_EQ(run.backupText, IntelHex(old));
  const std::string events = Describe(watch.Events());

  // The final name is never created or written: one rename onto it.
  const std::vector<FolderEvent> onFinal = watch.EventsOf(name);
  ASSERT_EQ(onFinal.size(), 1u) << events;
  EXPECT_EQ(onFinal[0].mask, static_cast<std::uint32_t>(IN_MOVED_TO)) << events;

  // It came from the temporary file beside it, created, written and closed
  // before the rename.
  const std::vector<FolderEvent> onTemporary = watch.EventsOf(name + ".part");
  ASSERT_GE(onTemporary.size(), 4u) << events;
  EXPECT_EQ(onTemporary.front().mask, static_cast<std::uint32_t>(IN_CREATE)) << events;
  const FolderEvent &movedFrom = onTemporary.back();
  EXPECT_EQ(movedFrom.mask, static_cast<std::uint32_t>(IN_MOVED_FROM)) << events;
  EXPECT_EQ(movedFrom.cookie, onFinal[0].cookie) << events;
  std::size_t lastWrite = 0, lastClose = 0;
  for (std::size_t i = 0; i < onTemporary.size(); ++i) {
    if (onTemporary[i].mask & IN_MODIFY) lastWrite = i;
    if (onTemporary[i].mask & IN_CLOSE_WRITE) lastClose = i;
  }
  EXPECT_GT(lastWrite, 0u) << events;
  EXPECT_GT(lastClose, lastWrite) << events;

  // Nothing else is left beside the firmware file and the backup.
  std::vector<std::string> expected = {"fw.hex", name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(WorkFiles(), expected);
}

// The program's own process in the group of a started command: the child
// itself, or under Wine the .exe's process (killed alone, its runner still
// clears the Wine prefix). Looked up once it has printed its first line, so
// that the kill itself takes no search.
pid_t ProgramProcess(const testbed::Process &process, int timeoutMs) {
  const std::string pgrp = std::to_string(process.Pid());
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (!process.Stdout().empty()) {
      DIR *proc = opendir("/proc");
      if (proc == nullptr) return -1;
      pid_t found = -1;
      while (dirent *entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid, group;
        rest >> state >> ppid >> group;
        if (group == pgrp && comm.rfind("flasher-cli", 0) == 0) found = pid;
      }
      closedir(proc);
      if (found > 0) return found;
    }
    usleep(20 * 1000);
  }
  return -1;
}

TEST_F(CliTest, RunKilledWhileWritingTheBackupLeavesNoBackupName) {
  // The largest backup, 161 KB: the kill lands while it is being written.
  testbed::SimOptions options;
  options.blockSize = 1020;
  const Bytes old = Pattern(0xE000, 5);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 6))));
  std::vector<std::string> argv = CliCommand();
  argv.insert(argv.end(), {"fw.hex", net_->DeviceAddr()});

  // A busy machine may let the program finish the file between the first
  // write and the kill; such a try shows nothing, so it is made again.
  std::string tries;
  bool caughtHalfway = false;
  for (int attempt = 0; attempt < 3 && !caughtHalfway; ++attempt) {
    for (const std::string &name : WorkFiles()) {
      if (name != "fw.hex") std::remove(WorkFile(name).c_str());
    }
    StartSim(options, old);
    FolderWatch watch(work_.Path());
    ASSERT_TRUE(watch.Ok()) << watch.Error();
    testbed::Process cli(argv, {net_->HostNs(), work_.Path(), {}});
    ASSERT_TRUE(cli.Start()) << cli.Error();
    const pid_t program = ProgramProcess(cli, 60000);
    ASSERT_GT(program, 0) << cli.Stdout() << cli.Stderr();

    // The first write into the backup, under whichever name it goes.
    const bool writing = watch.WaitFor(
        [](const FolderEvent &e) {
          return (e.mask & IN_MODIFY) && (IsTemporaryName(e.name) || IsBackupName(e.name));
        },
        60000);
    ASSERT_TRUE(writing) << Describe(watch.Events()) << cli.Stdout() << cli.Stderr();
    ASSERT_EQ(kill(program, SIGKILL), 0);
    const testbed::ProcessResult result = cli.Wait(30000);
    ASSERT_FALSE(result.timedOut) << result.Describe();
    watch.Drain();

    // The temporary file stays (nothing ran to remove it) only when the
    // kill came before the rename.
    const std::vector<std::string> files = WorkFiles();
    caughtHalfway = Matching(files, IsTemporaryName).size() == 1;
    if (caughtHalfway) {
      EXPECT_EQ(Matching(files, IsBackupName), std::vector<std::string>{})
          << Describe(watch.Events());
      EXPECT_EQ(Commands(sim_->RequestLog()).find_first_of("eB"), std::string::npos)
          << Commands(sim_->RequestLog());
      EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(old));
    } else {
      sim_->Stop();
      tries += "try " + std::to_string(attempt + 1) + ":\n" + Describe(watch.Events());
    }
  }
  EXPECT_TRUE(caughtHalfway) << "no try caught the backup before its rename\n" << tries;
}

// The names the run may stamp its backup with: from a moment ago to two
// minutes on, far beyond the few seconds it takes to reach the backup.
std::vector<std::string> BackupNamesOfTheNextMinutes() {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 2; t <= now + 120; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "fw-%04d-%02d-%02d-%02d-%02d-%02d.back", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    names.push_back(name);
  }
  return names;
}

TEST_F(CliTest, BackupThatCannotTakeItsNameEndsTheRunAndLeavesNoTemporaryFile) {
  // A folder holds every name the backup could get: the file is written and
  // synced in full, and only the rename fails.
  const Bytes old = Pattern(0x2000, 3);
  StartSim({}, old);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 4))));
  const std::vector<std::string> taken = BackupNamesOfTheNextMinutes();
  for (const std::string &name : taken) ASSERT_EQ(mkdir(WorkFile(name).c_str(), 0755), 0) << name;
  FolderWatch watch(work_.Path());
  ASSERT_TRUE(watch.Ok()) << watch.Error();

  const CliRun run = RunCli({"fw.hex", net_->DeviceAddr()});
  watch.Drain();

  EXPECT_EQ(run.result.exitStatus, 1) << run.result.Describe();
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), "Read from flash 8192 bytes");
  std::smatch refused;
  ASSERT_TRUE(std::regex_match(run.result.err, refused,
                               std::regex("Cannot open file: (fw-[0-9]{4}(-[0-9]{2}){5}\\.back)\n")))
      << run.result.err;
  EXPECT_EQ(Commands(run.requests).find_first_of("eB"), std::string::npos) << Commands(run.requests);
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(old));

  // The temporary file was written whole and then removed.
  const std::string events = Describe(watch.Events());
  const std::vector<FolderEvent> onTemporary = watch.EventsOf(refused[1].str() + ".part");
  ASSERT_GE(onTemporary.size(), 3u) << events;
  EXPECT_EQ(onTemporary.front().mask, static_cast<std::uint32_t>(IN_CREATE)) << events;
  EXPECT_EQ(onTemporary.back().mask, static_cast<std::uint32_t>(IN_DELETE)) << events;
  std::vector<std::string> expected = taken;
  expected.push_back("fw.hex");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(WorkFiles(), expected);
}

}  // namespace
}  // namespace pelk::e2e
