/*
 * Checks how the words after "pelk station" become a station configuration or an acknowledgement.
 * Parse runs the argument parser alone, so the first tests see just what was typed, the marks for
 * what was not, and the refusals that need no file. The fixture adds a configuration file in a
 * temporary folder, and its tests hand the parsed command on to StationConfigOf or
 * AcknowledgementOf, where typed values and the file's values meet. A command must therefore pass
 * the parser before the second stage can accept or refuse it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_storage.h"
#include "pelk_options.h"
#include "station_setup.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the words by value because it puts the program name and the subcommand in front of them,
// so a test lists only what follows "pelk station".
ParseOutcome Parse(std::vector<std::string> words, PelkOptions *options) {
  words.insert(words.begin(), {"pelk", "station"});
  return ParseArguments(words, options);
}

TEST(StationCommand, TakesEveryOptionIntoTheStationsOptions) {
  PelkOptions parsed;
  const ParseOutcome outcome =
      Parse({"--slot", "A=eth1/192.168.15.20", "fw.hex", "--slot", "B=eth2/192.168.15.20", "--sha256",
             std::string(64, 'a'), "--station", "line1", "--log-folder", "log", "--lot", "L7", "--backup",
             "--backup-folder", "old", "--reflash", "--expect", "40", "--boot-time-limit", "9000", "--snmp",
             "--once", "--wait", "20", "--json-lines"},
            &parsed);
  // Stops the test on a refusal, since the fields below would say nothing then; the parser's own
  // message is printed as the reason.
  ASSERT_TRUE(outcome.run) << outcome.err;
  ASSERT_TRUE(parsed.station);
  const StationCommand &command = parsed.stationCommand;
  const station::StationOptions &o = command.options;
  EXPECT_EQ(o.firmware, "fw.hex");  // also after a --slot: each --slot takes one value
  EXPECT_EQ(o.slots, (std::vector<std::string>{"A=eth1/192.168.15.20", "B=eth2/192.168.15.20"}));
  EXPECT_EQ(o.sha256, std::string(64, 'a'));
  EXPECT_EQ(o.stationId, "line1");
  EXPECT_EQ(o.logFolder, "log");
  EXPECT_EQ(o.lot, "L7");
  EXPECT_TRUE(o.backups);
  EXPECT_EQ(o.backupFolder, "old");
  EXPECT_TRUE(o.reflash);
  EXPECT_EQ(o.expect, 40);
  EXPECT_EQ(o.bootTimeLimitMs, 9000);
  EXPECT_TRUE(o.snmp);
  EXPECT_TRUE(command.once);
  EXPECT_EQ(command.waitS, 20);
  EXPECT_TRUE(command.jsonLines);
  // Neither --ack nor --ack-station was typed, so this command starts a station.
  EXPECT_FALSE(command.Acknowledges());
}

TEST(StationCommand, LeavesUnsetOptionsToTheFileAndAcknowledgesWithoutAStation) {
  PelkOptions fileOnly;
  ASSERT_TRUE(Parse({"--config", "st.toml"}, &fileOnly).run);
  const station::StationOptions &o = fileOnly.stationCommand.options;
  EXPECT_EQ(fileOnly.stationCommand.configFile, "st.toml");
  EXPECT_TRUE(o.firmware.empty() && o.slots.empty() && o.logFolder.empty());
  // -1 stands for "not typed", so a value from the file can still apply. It cannot clash with a
  // typed one, because --expect -1 is refused in the table further down.
  EXPECT_EQ(o.expect, -1);
  EXPECT_EQ(o.bootTimeLimitMs, -1);
  EXPECT_FALSE(fileOnly.stationCommand.once);

  PelkOptions ack;
  // An acknowledgement needs neither firmware nor a slot definition, so the "no firmware" and "no
  // slot" refusals must not apply to it.
  ASSERT_TRUE(Parse({"--ack", "B", "--log-folder", "log"}, &ack).run);
  EXPECT_EQ(ack.stationCommand.ackSlot, "B");
  EXPECT_TRUE(ack.stationCommand.Acknowledges());
  PelkOptions ackStation;
  ASSERT_TRUE(Parse({"--ack-station", "--config", "st.toml"}, &ackStation).run);
  EXPECT_TRUE(ackStation.stationCommand.ackStation);
}

struct Refusal {
  std::vector<std::string> words;
  const char *said;  // part of the one line on standard error
};

TEST(StationCommand, RefusesInOneLineWithStatusOne) {
  const std::string slot = "A=eth1/192.168.15.20";
  // With several things missing one message is given: the empty command line lacks both firmware
  // and slot, and the firmware is the one named. A row that tests a single option otherwise
  // carries a complete command, so nothing else can cause its refusal.
  const Refusal cases[] = {
      {{}, "no firmware"},
      {{"fw.hex"}, "no slot"},
      {{"--slot", slot}, "no firmware"},
      {{"fw.hex", "--slot", "A"}, "NAME=IFACE/ADDRESS"},
      {{"fw.hex", "--slot", "A=eth1/192.168.15"}, "dotted quad"},
      {{"fw.hex", "--slot", slot, "--wait", "5"}, "--wait requires --once"},
      {{"fw.hex", "--slot", slot, "--once", "--wait", "0"}, "--wait"},
      {{"fw.hex", "--slot", slot, "--expect", "-1"}, "--expect"},
      {{"fw.hex", "--slot", slot, "--boot-time-limit", "0"}, "--boot-time-limit"},
      {{"fw.hex", "--slot", slot, "--frobnicate"}, "--frobnicate"},
      {{"fw.hex", "--slot", slot, "--devices", "x.txt"}, "--devices"},
      {{"--ack", "A"}, "needs --config or --log-folder"},
      {{"--ack-station"}, "needs --config or --log-folder"},
      {{"--ack", "A", "--ack-station", "--log-folder", "log"}, "excludes"},
      {{"--ack", "A", "--log-folder", "log", "--once"}, "starts no station"},
      {{"--ack-station", "--config", "st.toml", "fw.hex"}, "starts no station"},
  };
  for (const Refusal &refusal : cases) {
    PelkOptions options;
    const ParseOutcome outcome = Parse(refusal.words, &options);
    // Every check below prints the words, as the loop alone would not tell which row failed.
    const std::string what = ::testing::PrintToString(refusal.words);
    EXPECT_FALSE(outcome.run) << what;
    EXPECT_EQ(outcome.status, 1) << what;
    EXPECT_THAT(outcome.err, StartsWith("pelk station: ")) << what;
    EXPECT_THAT(outcome.err, HasSubstr(refusal.said)) << what;
    // The first newline must also be the last character: "abc\n" gives 3 on both sides. An empty
    // text would give npos on both sides and pass here, but the StartsWith check above has already
    // failed it.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << what << ": " << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << what;
  }
}

// Help also returns without a run, like a refusal, but with status 0 and its text in out instead
// of err.
TEST(StationCommand, HelpNamesTheKeysTheStatusesAndWhereTheViewGoesWithJsonLines) {
  PelkOptions options;
  const ParseOutcome outcome = Parse({"--help"}, &options);
  EXPECT_FALSE(outcome.run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, HasSubstr("--slot NAME=IFACE/ADDRESS"));
  EXPECT_THAT(outcome.out, HasSubstr("the view goes to standard error"));
  EXPECT_THAT(outcome.out, HasSubstr("r resumes the halted station"));
  EXPECT_THAT(outcome.out, HasSubstr("Exit status: 0"));
}

// A configuration file in a folder of its own.
class StationSetupTest : public ::testing::Test {
 protected:
  // The folder carries the test's name, so tests of this fixture running at the same time do not
  // delete each other's files. Leftovers of a broken-off run do no harm: an existing folder is
  // accepted and the file is written anew.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pelk-station-setup-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
    config_ = (folder_ / "st.toml").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the file. Its paths are relative on purpose, to show what they are resolved
    // against.
    std::ofstream(config_) << "station = \"line1-st3\"\n"
                              "[image]\npath = \"fw.hex\"\n"
                              "[log]\nfolder = \"log\"\n"
                              "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"192.168.15.20\"\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A refusal is reported with EXPECT, as ASSERT cannot be used in a function that returns a
  // value; the caller then still gets the options as the parser left them.
  StationCommand Command(std::vector<std::string> words) {
    PelkOptions options;
    const ParseOutcome outcome = Parse(std::move(words), &options);
    EXPECT_TRUE(outcome.run) << outcome.err;
    return options.stationCommand;
  }

  std::filesystem::path folder_;
  std::string config_;
};

TEST_F(StationSetupTest, OptionsAdjustTheFileAndAStationWithoutANameTakesTheHosts) {
  station::StationConfig config;
  std::string error;
  ASSERT_TRUE(StationConfigOf(Command({"--config", config_, "--slot", "B=eth2/192.168.15.20", "--expect", "5"}),
                              &config, &error))
      << error;
  EXPECT_EQ(config.stationId, "line1-st3");
  // A typed --slot replaces the file's slots and does not add to them: the file has A, the command
  // gives B, and only B remains.
  ASSERT_EQ(config.slots.size(), 1u);
  EXPECT_EQ(config.slots[0].name, "B");
  EXPECT_EQ(config.expect, 5);
  // "fw.hex" in the file is taken relative to the file's folder, not to the directory the test
  // runs in.
  EXPECT_EQ(config.imagePath, (folder_ / "fw.hex").string());

  station::StationConfig quick;
  ASSERT_TRUE(StationConfigOf(Command({"fw.hex", "--slot", "A=eth1/192.168.15.20"}), &quick, &error)) << error;
  EXPECT_EQ(quick.stationId, station::HostName());
  EXPECT_FALSE(quick.stationId.empty());
}

TEST_F(StationSetupTest, RefusesWhatOnlyTheConfigurationCanTell) {
  // These all pass the parser, which Command checks, and fail only in the second stage: a file
  // that does not exist, the name A given to two slots, and a hash of four digits.
  const std::vector<std::vector<std::string>> refused = {
      {"--config", (folder_ / "missing.toml").string()},
      {"fw.hex", "--slot", "A=eth1/192.168.15.20", "--slot", "A=eth2/192.168.15.20"},
      {"fw.hex", "--slot", "A=eth1/192.168.15.20", "--sha256", "12ab"},
  };
  for (const auto &words : refused) {
    station::StationConfig config;
    // Declared inside the loop so that a message from the round before cannot satisfy the check
    // that error is not empty.
    std::string error;
    EXPECT_FALSE(StationConfigOf(Command(words), &config, &error)) << ::testing::PrintToString(words);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(StationSetupTest, AnAcknowledgementFindsTheLogFolderAndKnowsTheFilesSlots) {
  std::string folder, what, error;
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack", "A", "--config", config_}), &folder, &what, &error)) << error;
  EXPECT_EQ(folder, (folder_ / "log").string());
  EXPECT_EQ(what, "A");
  // A typed --log-folder wins over the file's and is used as typed, without the configuration
  // folder in front.
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack-station", "--config", config_, "--log-folder", "elsewhere"}),
                                &folder, &what, &error));
  EXPECT_EQ(folder, "elsewhere");
  EXPECT_EQ(what, "station");
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack", "Z", "--log-folder", "log"}), &folder, &what, &error));
  EXPECT_EQ(what, "Z");  // without the file nothing tells the slots

  // The same Z that passed without a file is refused here, because the file lists its slots and
  // has only A.
  EXPECT_FALSE(AcknowledgementOf(Command({"--ack", "Z", "--config", config_}), &folder, &what, &error));
  EXPECT_THAT(error, HasSubstr("no such slot"));
}

}  // namespace
}  // namespace pelk::app
