/*
 * Checks that a StationConfig written to disk as TOML reads back as the same configuration, and
 * that a write which fails leaves nothing behind. Each test works in a temporary folder of its
 * own. The round trips end in ExpectSameConfig, once with a config that sets every field and once
 * with one that relies on defaults. The writer stores paths inside the file's folder relative to
 * it and the reader joins them on again, so paths are compared in normalised form.
 */
#include "station_config_writer.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace pelk::station {
namespace {

namespace fs = std::filesystem;

// Every field the file carries, compared as the program uses it.
void ExpectSameConfig(const StationConfig &read, const StationConfig &written) {
  EXPECT_EQ(read.stationId, written.stationId);
  // lexically_normal works on the text of the path alone, so spellings such as "./a" and "a"
  // compare equal and the files need not exist.
  EXPECT_EQ(fs::u8path(read.imagePath).lexically_normal(), fs::u8path(written.imagePath).lexically_normal());
  EXPECT_EQ(read.pinnedSha256, written.pinnedSha256);
  EXPECT_EQ(fs::u8path(read.logFolder).lexically_normal(), fs::u8path(written.logFolder).lexically_normal());
  EXPECT_EQ(read.logSplit, written.logSplit);
  EXPECT_EQ(read.lot, written.lot);
  EXPECT_EQ(read.backups, written.backups);
  EXPECT_EQ(fs::u8path(read.backupFolder).lexically_normal(), fs::u8path(written.backupFolder).lexically_normal());
  EXPECT_EQ(read.bootCheck.timeLimitMs, written.bootCheck.timeLimitMs);
  EXPECT_EQ(read.bootCheck.icmp, written.bootCheck.icmp);
  EXPECT_EQ(read.bootCheck.snmp, written.bootCheck.snmp);
  EXPECT_EQ(read.bootCheck.community, written.bootCheck.community);
  EXPECT_EQ(read.bootCheck.expectVersion, written.bootCheck.expectVersion);
  EXPECT_EQ(read.stop.slotConsecutiveFails, written.stop.slotConsecutiveFails);
  EXPECT_EQ(read.stop.stationConsecutiveFails, written.stop.stationConsecutiveFails);
  EXPECT_EQ(read.presence.answersNeeded, written.presence.answersNeeded);
  EXPECT_EQ(read.presence.windowMs, written.presence.windowMs);
  EXPECT_EQ(read.presence.probeIntervalMs, written.presence.probeIntervalMs);
  EXPECT_EQ(read.presence.leaveSilenceMs, written.presence.leaveSilenceMs);
  EXPECT_EQ(read.reflash, written.reflash);
  EXPECT_EQ(read.expect, written.expect);
  EXPECT_EQ(read.attemptsPerMac, written.attemptsPerMac);
  EXPECT_EQ(read.requireSerial, written.requireSerial);
  // ASSERT leaves this function when the counts differ, so the loop below cannot index past the
  // shorter list.
  ASSERT_EQ(read.slots.size(), written.slots.size());
  for (std::size_t i = 0; i < read.slots.size(); ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    EXPECT_EQ(read.slots[i].name, written.slots[i].name);
    EXPECT_EQ(read.slots[i].interface, written.slots[i].interface);
    EXPECT_EQ(read.slots[i].address, written.slots[i].address);
    EXPECT_EQ(read.slots[i].powerOff, written.slots[i].powerOff);
    EXPECT_EQ(read.slots[i].powerOn, written.slots[i].powerOn);
    EXPECT_EQ(read.slots[i].powerTimeLimitMs, written.slots[i].powerTimeLimitMs);
  }
}

// Sets the text of the address but not the numeric addr, which ExpectSameConfig does not compare.
SlotConfig Slot(const std::string &name, const std::string &interface, const std::string &address) {
  SlotConfig slot;
  slot.name = name;
  slot.interface = interface;
  slot.address = address;
  return slot;
}

// No field at its default, and text that needs TOML's escapes.
StationConfig EveryFieldSet(const std::string &folder) {
  StationConfig config;
  // Quotes and a backslash exercise the escaping, and the Cyrillic letters show that UTF-8 passes
  // through. The u8 literal converts to std::string only up to C++17, since C++20 gives it the
  // type char8_t.
  config.stationId = u8"линия 1 \"st3\"\\";
  config.imagePath = folder + "/fw/app.hex";
  config.pinnedSha256 = std::string(64, 'a');
  config.logFolder = "/var/log/pelk";  // outside the file's folder: stays absolute
  config.logSplit = LogSplit::PerLot;
  config.lot = "L42";
  config.backups = true;
  config.backupFolder = folder + "/backups";
  // The values here and in the next two lines go in by position, so reordering the members of
  // these structs would change what is set. icmp is off and snmp on: the parser refuses a file
  // with both off, or with a version expected and snmp off.
  config.bootCheck = {12345, false, true, "fac\ttory", "PELK \"app\" 2.*"};
  config.stop = {7, 0};
  config.presence = {4, 800, 150, 2500};
  config.reflash = true;
  config.expect = 200;
  config.attemptsPerMac = 3;
  config.requireSerial = true;
  SlotConfig a = Slot("A", "eth1", "192.168.15.20");
  a.powerOff = "relay 1 off; echo \"done\"";
  a.powerOn = "relay 1 on";
  a.powerTimeLimitMs = 4000;
  config.slots = {a, Slot(u8"Б", "eth2", "192.168.15.20")};
  return config;
}

TEST(StationConfigWriter, WhatItWritesReadsBackTheSame) {
  testbed::TempDir dir("pelk-config-writer");
  const StationConfig config = EveryFieldSet(dir.Path());
  const std::string path = dir.File("station.toml");
  std::string error;
  ASSERT_TRUE(WriteStationConfig(config, path, &error)) << error;
  StationConfig read;
  ASSERT_TRUE(ReadStationConfig(path, &read, &error)) << error;
  ExpectSameConfig(read, config);

  // Paths inside the file's folder are written relative, so the folder can move.
  const std::string text = StationConfigText(config, path);
  // The comparison above would pass for absolute paths too, since both spellings lead to the same
  // place, so the text itself is searched.
  EXPECT_NE(text.find("path = \"fw/app.hex\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("folder = \"backups\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("folder = \"/var/log/pelk\"\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST(StationConfigWriter, AMinimalFileKeepsItsDefaultsAndRelativeNames) {
  // Read from a relative name, as a command line gives it, and written back
  // to the same name: the defaults ("." for the log) survive.
  testbed::TempDir dir("pelk-config-writer");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  // WriteStationConfig does not create a missing folder, as the last test shows, so this one must
  // exist first.
  fs::create_directory("line");
  const std::string minimal =
      "station = \"s\"\n[image]\npath = \"a.hex\"\n[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"10.0.0.2\"\n";
  StationConfig config;
  std::string error;
  ASSERT_TRUE(ParseStationConfig(minimal, "line/st.toml", &config, &error)) << error;
  ASSERT_TRUE(WriteStationConfig(config, "line/st.toml", &error)) << error;
  StationConfig read;
  ASSERT_TRUE(ReadStationConfig("line/st.toml", &read, &error)) << error;
  fs::current_path(before);
  ExpectSameConfig(read, config);
  // a.hex beside line/st.toml is line/a.hex. Had the writer stored line/a.hex unchanged, reading
  // would join the folder on twice and give line/line/a.hex.
  EXPECT_EQ(fs::u8path(read.imagePath), fs::u8path("line/a.hex"));
}

TEST(StationConfigWriter, APlaceItCannotWriteSaysWhyAndLeavesNothingBehind) {
  testbed::TempDir dir("pelk-config-writer");
  std::string error;
  // No such folder: nothing can be written.
  const std::string missing = dir.File("gone/station.toml");
  EXPECT_FALSE(WriteStationConfig(EveryFieldSet(dir.Path()), missing, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  // A folder by the file's name: the text is written, the rename refused,
  // and the half-way file removed.
  const std::string folder = dir.File("station.toml");
  fs::create_directory(folder);
  // Cleared so that the message searched below comes from the second call only.
  error.clear();
  EXPECT_FALSE(WriteStationConfig(EveryFieldSet(dir.Path()), folder, &error));
  EXPECT_NE(error.find(folder), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder + ".new"));
}

}  // namespace
}  // namespace pelk::station
