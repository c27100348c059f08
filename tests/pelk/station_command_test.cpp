/*
 * Checks the station subcommand from the words typed to the settings a station runs with. The
 * first tests stop at ParseArguments and look at the parsed flags, the unset values, the refusals
 * and the help. The StationSetupTest ones pass the parsed StationCommand on to StationConfigOf or
 * AcknowledgementOf, which combine it with a TOML file that SetUp writes into a temporary folder.
 * A mistake is therefore tested at the stage that finds it: a malformed option in the parser, a
 * duplicate slot name or a changed pin in the setup. Some tests rewrite the file, and must do so
 * before the call that reads it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_storage.h"
#include "pelk/sha256.h"
#include "pelk_options.h"
#include "station_setup.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts the program name and the subcommand in front, so that a test lists only what follows "pelk
// station". The words come by value: the insertion leaves the caller's list as it was, which the
// refusal test relies on when it prints its row.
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
  // Fatal, because after a refused parse the field checks below would only add noise; the parser's
  // own message tells why.
  ASSERT_TRUE(outcome.run) << outcome.err;
  ASSERT_TRUE(parsed.station);
  const StationCommand &command = parsed.stationCommand;
  const station::StationOptions &o = command.options;
  EXPECT_EQ(o.firmware, "fw.hex");  // also after a --slot: each --slot takes one value
  // The slots stay whole strings in the order given. The parser still checks their form, as the
  // refusals of "A" and "A=eth1/192.168.15" show.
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
  EXPECT_FALSE(command.Acknowledges());
}

// With --config alone neither a firmware nor a slot is demanded, since the file may supply them.
// An acknowledgement needs neither, only a way to find the log folder.
TEST(StationCommand, LeavesUnsetOptionsToTheFileAndAcknowledgesWithoutAStation) {
  PelkOptions fileOnly;
  ASSERT_TRUE(Parse({"--config", "st.toml"}, &fileOnly).run);
  const station::StationOptions &o = fileOnly.stationCommand.options;
  EXPECT_EQ(fileOnly.stationCommand.configFile, "st.toml");
  EXPECT_TRUE(o.firmware.empty() && o.slots.empty() && o.logFolder.empty());
  // Unset numbers are -1 and not 0, because 0 is a value that --expect accepts: "--expect 0"
  // counts as an override in the hash test below.
  EXPECT_EQ(o.expect, -1);
  EXPECT_EQ(o.bootTimeLimitMs, -1);
  EXPECT_FALSE(fileOnly.stationCommand.once);

  PelkOptions ack;
  ASSERT_TRUE(Parse({"--ack", "B", "--log-folder", "log"}, &ack).run);
  EXPECT_EQ(ack.stationCommand.ackSlot, "B");
  EXPECT_TRUE(ack.stationCommand.Acknowledges());
  PelkOptions ackStation;
  ASSERT_TRUE(Parse({"--ack-station", "--config", "st.toml"}, &ackStation).run);
  EXPECT_TRUE(ackStation.stationCommand.ackStation);
}

// One rejected command line, as the words after "pelk station".
struct Refusal {
  std::vector<std::string> words;
  const char *said;  // part of the one line on standard error
};

TEST(StationCommand, RefusesInOneLineWithStatusOne) {
  const std::string slot = "A=eth1/192.168.15.20";
  // The rows go from incomplete stations through malformed values to options that exclude each
  // other. Mind the limits: --wait and --boot-time-limit refuse 0, while --expect refuses -1, the
  // value that stands for "not given".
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
    const std::string what = ::testing::PrintToString(refusal.words);
    EXPECT_FALSE(outcome.run) << what;
    EXPECT_EQ(outcome.status, 1) << what;
    EXPECT_THAT(outcome.err, StartsWith("pelk station: ")) << what;
    EXPECT_THAT(outcome.err, HasSubstr(refusal.said)) << what;
    // The first newline must be the last character, so a message of 30 characters has it at index
    // 29 and nowhere earlier. An empty message would pass here, as both sides wrap to npos; the
    // StartsWith check above catches that one.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << what << ": " << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << what;
  }
}

// Help also ends without a run, but unlike a refusal it has status 0 and its text is in out, not
// err.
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
  // The folder carries the running test's name, so tests of this fixture running side by side
  // don't overwrite or delete each other's file. The image and log paths in the file are relative
  // on purpose: the tests check that they resolve against this folder. No fw.hex is created, as
  // these settings are worked out without the image being there.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pelk-station-setup-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
    config_ = (folder_ / "st.toml").string();
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a test reads it.
    std::ofstream(config_) << "station = \"line1-st3\"\n"
                              "[image]\npath = \"fw.hex\"\n"
                              "[log]\nfolder = \"log\"\n"
                              "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"192.168.15.20\"\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Parses words that the parser is expected to accept. A refusal is recorded with EXPECT, since
  // ASSERT can't be used in a function that returns a value; the test then goes on with whatever
  // was parsed.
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
  // --slot replaces the file's slot list and does not add to it: slot A from the file is gone and
  // B is the only one left.
  ASSERT_EQ(config.slots.size(), 1u);
  EXPECT_EQ(config.slots[0].name, "B");
  EXPECT_EQ(config.expect, 5);
  // The file says just "fw.hex"; a relative path in it counts from the file's own folder, not from
  // the working directory.
  EXPECT_EQ(config.imagePath, (folder_ / "fw.hex").string());

  station::StationConfig quick;
  ASSERT_TRUE(StationConfigOf(Command({"fw.hex", "--slot", "A=eth1/192.168.15.20"}), &quick, &error)) << error;
  EXPECT_EQ(quick.stationId, station::HostName());
  EXPECT_FALSE(quick.stationId.empty());
}

// Command expects each of these to parse, so the refusal must come from StationConfigOf: a file
// that isn't there, two slots named A, and a hash of 4 digits.
TEST_F(StationSetupTest, RefusesWhatOnlyTheConfigurationCanTell) {
  const std::vector<std::vector<std::string>> refused = {
      {"--config", (folder_ / "missing.toml").string()},
      {"fw.hex", "--slot", "A=eth1/192.168.15.20", "--slot", "A=eth2/192.168.15.20"},
      {"fw.hex", "--slot", "A=eth1/192.168.15.20", "--sha256", "12ab"},
  };
  for (const auto &words : refused) {
    station::StationConfig config;
    std::string error;
    EXPECT_FALSE(StationConfigOf(Command(words), &config, &error)) << ::testing::PrintToString(words);
    EXPECT_FALSE(error.empty());
  }
}

// The record says what ran: any option that changes the file's settings
// changes the hash and is listed; the file alone keeps its own hash.
TEST_F(StationSetupTest, TheHashIsTheEffectiveConfigurationsAndTheOverridesAreListed) {
  std::string text, error;
  {
    // Binary mode keeps the bytes as they are on disk, without line-end translation, so that the
    // hash below is the file's own.
    std::ifstream in(config_, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string fileSha256 = Sha256Hex(text.data(), text.size());
  // The overrides are expected in the order listed here. An option without a value has an empty
  // one, and the firmware, which has no option name, is listed as FIRMWARE.
  const struct {
    std::vector<std::string> options;
    std::vector<station::ConfigOverride> overrides;
  } cases[] = {
      {{}, {}},
      {{"--reflash"}, {{"--reflash", ""}}},
      {{"--boot-time-limit", "5000"}, {{"--boot-time-limit", "5000"}}},
      {{"--slot", "B=eth2/192.168.15.20", "--slot", "C=eth3/192.168.15.20"},
       {{"--slot", "B=eth2/192.168.15.20"}, {"--slot", "C=eth3/192.168.15.20"}}},
      {{"other.hex", "--expect", "0"}, {{"FIRMWARE", "other.hex"}, {"--expect", "0"}}},
  };
  std::vector<std::string> hashes;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> words = {"--config", config_};
    words.insert(words.end(), c.options.begin(), c.options.end());
    station::StationConfig config;
    ASSERT_TRUE(StationConfigOf(Command(words), &config, &error)) << error;
    ASSERT_EQ(config.overrides.size(), c.overrides.size());
    // Rebuilds the text that gets hashed: the file's hash on the first line, then one line per
    // override. For "--boot-time-limit 5000" that is the 64 digits, a newline, "--boot-time-limit
    // 5000" and a newline; "--reflash" has no value and so no trailing space.
    std::string lines = fileSha256 + "\n";
    for (std::size_t i = 0; i < c.overrides.size(); ++i) {
      EXPECT_EQ(config.overrides[i].option, c.overrides[i].option);
      EXPECT_EQ(config.overrides[i].value, c.overrides[i].value);
      lines += c.overrides[i].option + (c.overrides[i].value.empty() ? "" : " " + c.overrides[i].value) + "\n";
    }
    EXPECT_EQ(config.configSha256, c.overrides.empty() ? fileSha256 : Sha256Hex(lines.data(), lines.size()));
    EXPECT_FALSE(config.pinOverridden);
    hashes.push_back(config.configSha256);
  }
  // Sorting brings equal hashes together, and std::unique returns the end only when it found no
  // such pair.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end()) << "two configurations share a hash";

  station::StationConfig quick;  // options alone: their lines alone
  ASSERT_TRUE(StationConfigOf(Command({"fw.hex", "--slot", "A=eth1/192.168.15.20"}), &quick, &error)) << error;
  const std::string quickLines = "FIRMWARE fw.hex\n--slot A=eth1/192.168.15.20\n";
  EXPECT_EQ(quick.configSha256, Sha256Hex(quickLines.data(), quickLines.size()));
}

// A command-line image or pin never silently replaces a released, pinned
// one: refused, or run with --override-pin and marked.
TEST_F(StationSetupTest, APinnedImageIsReplacedOnlyWithOverridePin) {
  // The file below writes the same pin in capitals, so the row that repeats it in small letters
  // shows that the comparison ignores case.
  const std::string pin(64, 'a'), other(64, 'b');
  {
    std::ofstream out(config_);
    out << "station = \"line1-st3\"\n[image]\npath = \"fw.hex\"\nsha256 = \"" << std::string(64, 'A')
        << "\"\n[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"192.168.15.20\"\n";
  }
  // --override-pin is refused when there is nothing to override. A new image given without
  // --sha256 ends up with an empty pin, because the file's pin belonged to the image it replaces.
  const struct {
    std::vector<std::string> options;
    const char *refused;      // part of the reason; null: accepted
    const char *pinAfter;     // the pin the image is checked against
    bool overridden;
  } cases[] = {
      {{"other.hex"}, "give --override-pin", nullptr, false},
      {{"--sha256", other}, "--sha256 replaces the pin", nullptr, false},
      {{"--override-pin"}, "no image or --sha256 on the command line replaces", nullptr, false},
      {{"--sha256", pin}, nullptr, "aaaa", false},  // the same pin, in other letters
      {{"other.hex", "--override-pin"}, nullptr, "", true},
      {{"other.hex", "--sha256", other, "--override-pin"}, nullptr, "bbbb", true},
      {{"--sha256", other, "--override-pin"}, nullptr, "bbbb", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> words = {"--config", config_};
    words.insert(words.end(), c.options.begin(), c.options.end());
    station::StationConfig config;
    std::string error;
    const bool accepted = StationConfigOf(Command(words), &config, &error);
    if (c.refused) {
      EXPECT_FALSE(accepted);
      EXPECT_THAT(error, HasSubstr(c.refused));
      continue;
    }
    ASSERT_TRUE(accepted) << error;
    // Four digits are enough to tell the pins apart, and substr(0, 4) of an empty pin is simply
    // empty.
    EXPECT_EQ(config.pinnedSha256.substr(0, 4), c.pinAfter);
    EXPECT_EQ(config.pinOverridden, c.overridden);
    // The mark and the list must agree: a replaced pin is also recorded as an override, while
    // giving the same pin again is not.
    const bool listed = std::any_of(config.overrides.begin(), config.overrides.end(),
                                    [](const station::ConfigOverride &o) { return o.option == "--override-pin"; });
    EXPECT_EQ(listed, c.overridden);
  }
  // A file without a pin takes another image as any other override.
  std::ofstream(config_) << "station = \"s\"\n[image]\npath = \"fw.hex\"\n"
                            "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"192.168.15.20\"\n";
  station::StationConfig unpinned;
  std::string error;
  EXPECT_TRUE(StationConfigOf(Command({"--config", config_, "other.hex"}), &unpinned, &error)) << error;
}

TEST_F(StationSetupTest, AnAcknowledgementFindsTheLogFolderAndKnowsTheFilesSlots) {
  std::string folder, what, error;
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack", "A", "--config", config_}), &folder, &what, &error)) << error;
  // The file's relative log folder is resolved against the file's folder, whereas "elsewhere" from
  // the command line below is taken as typed and wins over the file.
  EXPECT_EQ(folder, (folder_ / "log").string());
  EXPECT_EQ(what, "A");
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack-station", "--config", config_, "--log-folder", "elsewhere"}),
                                &folder, &what, &error));
  EXPECT_EQ(folder, "elsewhere");
  EXPECT_EQ(what, "station");
  ASSERT_TRUE(AcknowledgementOf(Command({"--ack", "Z", "--log-folder", "log"}), &folder, &what, &error));
  EXPECT_EQ(what, "Z");  // without the file nothing tells the slots

  // Now the file is given, and it names only slot A, so the same Z is refused.
  EXPECT_FALSE(AcknowledgementOf(Command({"--ack", "Z", "--config", config_}), &folder, &what, &error));
  EXPECT_THAT(error, HasSubstr("no such slot"));
}

}  // namespace
}  // namespace pelk::app
