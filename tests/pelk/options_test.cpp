#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk_options.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;

// Takes the words by value so it can put the program name in front; the tests then list only what
// a user types.
ParseOutcome Parse(std::vector<std::string> words, PelkOptions *options) {
  words.insert(words.begin(), "pelk");
  return ParseArguments(words, options);
}

TEST(PelkOptions, FlashTakesTheFileThenEveryAddress) {
  PelkOptions options;
  const ParseOutcome outcome = Parse({"flash", "fw.hex", "10.0.0.1", "10.0.0.2", "--json", "--retries", "3",
                                      "--timeout", "400", "--backup-dir", "old"},
                                     &options);
  ASSERT_TRUE(outcome.run) << outcome.err;
  EXPECT_EQ(options.job, SessionJob::Flash);
  EXPECT_EQ(options.firmware, "fw.hex");
  EXPECT_EQ(options.addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.retries, 3);
  EXPECT_EQ(options.timeoutMs, 400);
  EXPECT_EQ(options.backupDir, "old");
  // Naming a backup folder must not be mistaken for switching the backup off.
  EXPECT_FALSE(options.noBackup);
}

TEST(PelkOptions, BackupTakesNoFirmwareAndVerifyTakesNoBackupOptions) {
  PelkOptions backup;
  // With no firmware argument, the first word after the subcommand is already an address; for
  // flash and verify it is the file.
  ASSERT_TRUE(Parse({"backup", "10.0.0.1", "10.0.0.2"}, &backup).run);
  EXPECT_EQ(backup.job, SessionJob::Backup);
  EXPECT_TRUE(backup.firmware.empty());
  EXPECT_EQ(backup.addresses.size(), 2u);

  PelkOptions verify;
  // A devices file stands in for addresses on the command line: the same words without --devices
  // would be refused for want of a device.
  ASSERT_TRUE(Parse({"verify", "fw.hex", "--devices", "line.txt"}, &verify).run);
  EXPECT_EQ(verify.job, SessionJob::Verify);
  EXPECT_EQ(verify.devicesFile, "line.txt");
  EXPECT_TRUE(verify.addresses.empty());
}

// MSYS-like shells on Windows pass absolute paths with forward slashes; they
// are files there as anywhere, never options written Windows' way.
TEST(PelkOptions, AbsolutePathsWithForwardSlashesAreFiles) {
  PelkOptions flash;
  // Covers a path in both roles, as a positional word and as the value of an option.
  const ParseOutcome flashed =
      Parse({"flash", "/data/fw.hex", "10.0.0.1", "--backup-dir", "/data/old"}, &flash);
  ASSERT_TRUE(flashed.run) << flashed.err;
  EXPECT_EQ(flash.firmware, "/data/fw.hex");
  EXPECT_EQ(flash.addresses, (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(flash.backupDir, "/data/old");

  PelkOptions verify;
  const ParseOutcome verified = Parse({"verify", "/tmp/fw.hex", "--devices", "/tmp/line.txt"}, &verify);
  ASSERT_TRUE(verified.run) << verified.err;
  EXPECT_EQ(verify.firmware, "/tmp/fw.hex");
  EXPECT_EQ(verify.devicesFile, "/tmp/line.txt");
}

struct Refusal {
  std::vector<std::string> words;
  // A label for the test's own failure output; it isn't compared with the error text.
  const char *why;
};

TEST(PelkOptions, RefusesWithStatusOne) {
  const Refusal cases[] = {
      {{}, "no subcommand"},
      {{"erase", "10.0.0.1"}, "unknown subcommand"},
      {{"flash"}, "no firmware"},
      {{"flash", "fw.hex"}, "no device"},
      {{"backup"}, "no device"},
      {{"flash", "fw.hex", "10.0.0.1", "--retries", "-1"}, "negative retries"},
      {{"flash", "fw.hex", "10.0.0.1", "--retries", "many"}, "retries not a number"},
      {{"flash", "fw.hex", "10.0.0.1", "--timeout", "0"}, "zero timeout"},
      {{"flash", "fw.hex", "10.0.0.1", "--frobnicate"}, "unknown option"},
      {{"backup", "10.0.0.1", "--no-backup"}, "--no-backup belongs to flash"},
      {{"verify", "fw.hex", "10.0.0.1", "--backup-dir", "x"}, "verify writes no backup"},
      {{"inventory"}, "inventory without a device"},
      {{"inventory", "10.0.0.1", "--community", ""}, "empty community"},
      {{"inventory", "10.0.0.1", "--timeout", "0"}, "zero inventory time"},
      {{"inventory", "10.0.0.1", "--skip-current"}, "--skip-current belongs to flash"},
      {{"verify", "fw.hex", "10.0.0.1", "--expect-version", "1.2"}, "verify has no boot check"},
      {{"flash", "fw.hex", "10.0.0.1", "--expect-version", ""}, "empty version"},
      {{"flash", "fw.hex", "10.0.0.1", "--boot-time-limit", "0"}, "zero boot time"},
      {{"flash", "fw.hex", "10.0.0.1", "--seek", "on"}, "seek is auto or off"},
      {{"verify", "fw.hex", "10.0.0.1", "--seek"}, "seek without its word"},
      {{"inventory", "10.0.0.1", "--seek", "off"}, "inventory sends no 'A'"},
  };
  for (const Refusal &refusal : cases) {
    PelkOptions options;
    const ParseOutcome outcome = Parse(refusal.words, &options);
    EXPECT_FALSE(outcome.run) << refusal.why;
    EXPECT_EQ(outcome.status, 1) << refusal.why;
    EXPECT_FALSE(outcome.err.empty()) << refusal.why;
    EXPECT_TRUE(outcome.out.empty()) << refusal.why;
  }
}

TEST(PelkOptions, SeekIsAutoUnlessTurnedOff) {
  const struct {
    std::vector<std::string> words;
    bool seek;
  } cases[] = {
      {{"flash", "fw.hex", "10.0.0.1"}, true},
      {{"flash", "fw.hex", "10.0.0.1", "--seek", "off"}, false},
      {{"flash", "fw.hex", "10.0.0.1", "--seek", "auto"}, true},
      {{"backup", "10.0.0.1", "--seek", "off"}, false},
      {{"verify", "fw.hex", "--seek", "off", "10.0.0.1"}, false},
  };
  for (const auto &c : cases) {
    PelkOptions options;
    const ParseOutcome outcome = Parse(c.words, &options);
    ASSERT_TRUE(outcome.run) << outcome.err;
    EXPECT_EQ(options.seek, c.seek) << c.words.size();
  }
}

TEST(PelkOptions, InventoryTakesAddressesCommunityAndItsOwnTimeLimit) {
  PelkOptions options;
  const ParseOutcome outcome =
      Parse({"inventory", "10.0.0.1", "10.0.0.2", "--json", "--community", "site7ro", "--timeout", "900"}, &options);
  ASSERT_TRUE(outcome.run) << outcome.err;
  EXPECT_TRUE(options.inventory);
  EXPECT_EQ(options.addresses.size(), 2u);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.community, "site7ro");
  EXPECT_EQ(options.timeoutMs, 900);

  PelkOptions defaults;
  ASSERT_TRUE(Parse({"inventory", "--devices", "site.txt"}, &defaults).run);
  EXPECT_EQ(defaults.community, "public");  // the diagnostics' community, unless told
}

// The boot check comes with every option that needs it, and only on flash.
TEST(PelkOptions, FlashBootCheckOptions) {
  struct Case {
    std::vector<std::string> extra;
    bool bootCheck;
  };
  const Case cases[] = {
      {{}, false},
      {{"--boot-check"}, true},
      {{"--skip-current"}, true},
      {{"--snmp"}, true},
      {{"--expect-version", "PELK 1.2"}, true},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words{"flash", "fw.hex", "10.0.0.1"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    PelkOptions options;
    ASSERT_TRUE(Parse(words, &options).run) << ::testing::PrintToString(c.extra);
    EXPECT_EQ(WantsBootCheck(options), c.bootCheck) << ::testing::PrintToString(c.extra);
  }
  PelkOptions options;
  ASSERT_TRUE(Parse({"flash", "fw.hex", "10.0.0.1", "--skip-current", "--expect-version", "1.2", "--community",
                     "private", "--boot-time-limit", "5000"},
                    &options)
                  .run);
  EXPECT_TRUE(options.skipCurrent);
  EXPECT_TRUE(options.expectVersionGiven);
  EXPECT_EQ(options.expectVersion, "1.2");
  EXPECT_EQ(options.community, "private");
  EXPECT_EQ(options.bootTimeLimitMs, 5000);
}

TEST(PelkOptions, HelpForEachSubcommandAndVersionEndWithStatusZero) {
  for (const char *command : {"flash", "backup", "verify", "inventory"}) {
    PelkOptions options;
    const ParseOutcome outcome = Parse({command, "--help"}, &options);
    EXPECT_FALSE(outcome.run);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.out, HasSubstr("ADDRESS")) << command;
    EXPECT_THAT(outcome.out, HasSubstr("--timeout")) << command;
    const bool firmware = std::string(command) == "flash" || std::string(command) == "verify";
    EXPECT_EQ(outcome.out.find("FIRMWARE") != std::string::npos, firmware) << command;
  }
  PelkOptions options;
  const ParseOutcome version = Parse({"--version"}, &options);
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr(std::string("pelk ") + PELK_VERSION));
}

TEST(PelkOptions, RetriesAndTimeoutReachThePolicyAndOnlyWhenGiven) {
  PelkOptions options;
  // Options left alone must yield the session's own defaults, whatever those are; the numbers
  // aren't repeated here.
  const SessionPolicy defaults = PolicyFor(options);
  EXPECT_EQ(defaults.attempts, SessionPolicy().attempts);
  EXPECT_EQ(defaults.wait.maxMs, SessionPolicy().wait.maxMs);

  // Zero is a given value, not "unset": it has to replace the default and turn off resends.
  options.retries = 0;
  options.timeoutMs = 5;
  const SessionPolicy policy = PolicyFor(options);
  // Attempts are retries plus one, so 0 retries still send once.
  EXPECT_EQ(policy.attempts, 1);  // the first send, no resend
  EXPECT_EQ(policy.wait.maxMs, 5);
  // The maximum drops to 5 ms, so the initial and minimum waits must come down with it, or a wait
  // could start above its own limit.
  EXPECT_LE(policy.wait.initialMs, 5);
  EXPECT_LE(policy.wait.minMs, 5);
}

}  // namespace
}  // namespace pelk::app
