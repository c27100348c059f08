/*
 * Gives the end-to-end tests their fixture, their flash images and the Intel HEX text they expect.
 * SetUp has to make the namespace pair before StartSim, Flash or RunCli can use it, and a run that
 * needs a device comes after StartSim. Flash goes through RunCli to Run, which starts the process,
 * waits for it, and gathers its output, the request log and the backups left in the shared working
 * directory. StopSimAndReadFlash comes last, since it stops the device to get at its flash.
 */
#include "cli_harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace pelk::e2e {

const char kOk[] = "\033[42mOK\033[m";
const char kFailed[] = "\033[41mFaild\033[m";
const char kFound[] = "\033[42mFound\033[m";
const char kEnd[] = "\033[42mEND\033[m";
const char kMark[] = "...";

// The address field has four hex digits, so bytes must stay within 64 KiB. Empty input gives the
// end record alone.
std::string IntelHex(const Bytes &bytes) {
  std::string text;
  char field[8];
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    // Count, both address bytes and the data make up the sum; record type 00 adds nothing. Bytes
    // 01 02 03 04 at address 0 sum to 0x0E, so the checksum is F2.
    unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(n));
    text += ':';
    text += field;
    std::snprintf(field, sizeof field, "%04X", static_cast<unsigned>(at));
    text += field;
    text += "00";
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(field, sizeof field, "%02X", bytes[at + i]);
      text += field;
      sum += bytes[at + i];
    }
    // The outer mask turns 0x100 into 00 when the sum is a multiple of 256.
    std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

Bytes Pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  // The remainder lies in 0 to 254, which keeps 0xFF out. mt19937 gives the same sequence for a
  // seed on every platform.
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random() % 255);
  return bytes;
}

Bytes FlashedWith(const Bytes &image, std::size_t flashSize) {
  Bytes flash(flashSize, 0xFF);
  // The copy checks no bound, so image must not be longer than flash.
  std::copy(image.begin(), image.end(), flash.begin());
  return flash;
}

namespace {
// A variable that is set but empty counts as unset.
std::string FromEnvironment(const char *name, const std::string &otherwise) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}
}  // namespace

std::string CliProgram() { return FromEnvironment("PELK_CLI_PROGRAM", PELK_FLASHER_CLI); }

std::vector<std::string> CliCommand(const std::string &path) {
  const std::string runner = FromEnvironment("PELK_CLI_RUNNER", "");
  if (runner.empty()) return {path};
  return {runner, path};
}

std::string CliInvocationName() { return FromEnvironment("PELK_CLI_ARGV0", CliProgram()); }

std::string Commands(const std::vector<std::string> &requests) {
  std::string letters;
  for (const std::string &line : requests) {
    if (!line.empty()) letters += line[0];
  }
  return letters;
}

void CliTest::SetUp() {
  // The expected texts are the coloured ones; a test that wants NO_COLOR
  // hands it to its run.
  unsetenv("NO_COLOR");
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  if (access(CliProgram().c_str(), R_OK) != 0) {
    GTEST_SKIP() << CliProgram() << " is not built";
  }
  ASSERT_FALSE(work_.Path().empty());
  net_ = std::make_unique<testbed::NetnsPair>();
  ASSERT_TRUE(net_->Ok()) << net_->Error();
}

void CliTest::StartSim(testbed::SimOptions options, const Bytes &oldFlash) {
  if (!oldFlash.empty()) options.initialHex = IntelHex(oldFlash);
  sim_ = std::make_unique<testbed::SimDevice>(*net_, options);
  // A failed assertion returns from StartSim only; the calling test goes on.
  ASSERT_TRUE(sim_->Start()) << sim_->Error();
}

CliRun CliTest::Flash(const std::string &hexText) {
  EXPECT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), hexText));
  return RunCli({"fw.hex", net_->DeviceAddr()});
}

CliRun CliTest::RunCli(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> argv = CliCommand();
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, env);
}

CliRun CliTest::Run(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  // Far above the longest run (every wait unanswered), yet it ends a hang.
  constexpr int kTimeoutMs = 90000;
  testbed::Process process(argv, {net_->HostNs(), work_.Path(), env});
  CliRun run;
  run.result = process.Run(kTimeoutMs);
  EXPECT_FALSE(run.result.timedOut) << run.result.Describe();
  run.out = testbed::SplitLines(run.result.out);
  if (sim_) run.requests = sim_->RequestLog();
  for (const std::string &name : WorkFiles()) {
    // The length test keeps size() - 5 from wrapping around. Backups of earlier runs in the same
    // directory are listed too.
    if (name.size() > 5 && name.rfind("fw-", 0) == 0 && name.substr(name.size() - 5) == ".back") {
      run.backups.push_back(name);
    }
  }
  if (!run.backups.empty()) testbed::ReadFile(WorkFile(run.backups.front()), &run.backupText);
  return run;
}

std::vector<std::string> CliTest::WorkFiles() const {
  std::vector<std::string> names;
  if (DIR *dir = opendir(work_.Path().c_str())) {
    while (dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes CliTest::StopSimAndReadFlash() {
  // A test that started no device gets an empty result.
  if (!sim_) return {};
  sim_->Stop();
  Bytes flash = sim_->Flash();
  EXPECT_FALSE(flash.empty()) << sim_->Error();
  return flash;
}

}  // namespace pelk::e2e
