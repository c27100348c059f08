/*
 * Checks how a station's settings are built from two sources: TOML text, through
 * ParseStationConfig, and command-line options, through ApplyStationOptions. Both fill the same
 * StationConfig, and options can be applied on top of a parsed file, where they change only what
 * they name. Accepted input is compared field by field; refused input is compared by its whole
 * error message, so rewording a message or adding a line to a shared text fragment breaks the
 * tables here. The tests write no file: the names passed in serve for messages and for placing
 * relative paths.
 */
#include "station_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pelk/sha256.h"

namespace pelk::station {
namespace {

// The digits are in capitals, and the command-line test below expects them back in lower case.
// This must stay above kGood, which is built from it: constants in one file are initialised from
// top to bottom.
const std::string kPin = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// The raw string closes inside the quotes of sha256 and opens again so that kPin can be put in.
// Slot A has both power commands and slot B has neither; they share an address, which is accepted
// because their interfaces differ. icmp and the attempts per MAC are left out, so the test below
// sees their defaults.
const std::string kGood = R"(station = "line1-st3"

[image]
path = "fw/app.hex"
sha256 = ")" + kPin + R"("

[log]
folder = "/var/log/pelk"
per = "lot"
lot = "L42"

[backup]
enabled = true

[boot_check]
time_limit_ms = 20000
snmp = true
community = "factory"
expect_version = "PELK app 2.*"

[stop]
slot_consecutive_fails = 2
station_consecutive_fails = 0

[presence]
answers = 4
window_ms = 800

[units]
reflash = true
expect = 200
require_serial = true

[[slot]]
name = "A"
interface = "eth1"
address = "192.168.15.20"
power_off = "relay 1 off"
power_on = "relay 1 on"
power_time_limit_ms = 4000

[[slot]]
name = "B"
interface = "eth2"
address = "192.168.15.20"
)";

TEST(StationConfig, ReadsEveryKeyAndPlacesRelativePathsBesideTheFile) {
  StationConfig config;
  std::string error;
  ASSERT_TRUE(ParseStationConfig(kGood, "/etc/pelk/station.toml", &config, &error)) << error;
  EXPECT_EQ(config.stationId, "line1-st3");
  // Compared as paths: Windows joins with its own separator.
  EXPECT_EQ(std::filesystem::u8path(config.imagePath), std::filesystem::u8path("/etc/pelk/fw/app.hex"));
  EXPECT_EQ(config.pinnedSha256.size(), 64u);
  EXPECT_EQ(config.logFolder, "/var/log/pelk");
  EXPECT_EQ(config.logSplit, LogSplit::PerLot);
  EXPECT_EQ(config.lot, "L42");
  EXPECT_TRUE(config.backups);
  EXPECT_EQ(config.bootCheck.timeLimitMs, 20000);
  EXPECT_TRUE(config.bootCheck.icmp);
  EXPECT_TRUE(config.bootCheck.snmp);
  EXPECT_EQ(config.bootCheck.community, "factory");
  EXPECT_EQ(config.bootCheck.expectVersion, "PELK app 2.*");
  EXPECT_EQ(config.stop.slotConsecutiveFails, 2);
  EXPECT_EQ(config.stop.stationConsecutiveFails, 0);
  EXPECT_EQ(config.presence.answersNeeded, 4);
  EXPECT_EQ(config.presence.windowMs, 800);
  EXPECT_TRUE(config.reflash);
  EXPECT_EQ(config.expect, 200);
  EXPECT_EQ(config.attemptsPerMac, 2);
  EXPECT_TRUE(config.requireSerial);
  ASSERT_EQ(config.slots.size(), 2u);
  EXPECT_EQ(config.slots[0].interface, "eth1");
  // In memory the bytes are C0 A8 0F 14, which is 192, 168, 15, 20; read as a little-endian number
  // the last byte becomes the highest.
  EXPECT_EQ(config.slots[0].addr, 0x140FA8C0u);  // 192.168.15.20 in network order, read as little-endian
  EXPECT_TRUE(config.slots[0].HasPower());
  EXPECT_EQ(config.slots[0].powerTimeLimitMs, 4000);
  EXPECT_FALSE(config.slots[1].HasPower());
  // The hash covers the text exactly as passed in, so it is worked out from kGood here and follows
  // edits to it.
  EXPECT_EQ(config.configSha256, Sha256Hex(kGood.data(), kGood.size()));
}

TEST(StationConfig, DefaultsOfAMinimalFile) {
  const std::string text =
      "station = \"s\"\n[image]\npath = \"a.hex\"\n[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"10.0.0.2\"\n";
  StationConfig config;
  std::string error;
  ASSERT_TRUE(ParseStationConfig(text, "station.toml", &config, &error)) << error;
  EXPECT_TRUE(config.pinnedSha256.empty());
  EXPECT_FALSE(config.backups);
  EXPECT_FALSE(config.reflash);
  EXPECT_EQ(config.presence.answersNeeded, 3);
  EXPECT_EQ(config.presence.windowMs, 600);
  EXPECT_EQ(config.attemptsPerMac, 2);
  EXPECT_EQ(config.logSplit, LogSplit::PerDay);
  EXPECT_TRUE(config.bootCheck.icmp);
  EXPECT_TRUE(config.bootCheck.expectVersion.empty());
  EXPECT_FALSE(config.requireSerial);
}

// One text that must be refused. what becomes the test's name, and error starts with the line
// number because the test puts "st.toml, line " in front of it.
struct BadFile {
  const char *what;
  std::string text;
  const char *error;  // the whole message after the file name
};

const std::string kSlot = "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\naddress = \"10.0.0.2\"\n";
const std::string kHead = "station = \"s\"\n[image]\npath = \"a.hex\"\n";  // lines 1-3

class StationConfigErrors : public testing::TestWithParam<BadFile> {};

TEST_P(StationConfigErrors, NameTheLineAndTheKey) {
  StationConfig config;
  // A marker: a refused text must leave the caller's value in place.
  config.stationId = "untouched";
  std::string error;
  EXPECT_FALSE(ParseStationConfig(GetParam().text, "st.toml", &config, &error));
  EXPECT_EQ(error, std::string("st.toml, line ") + GetParam().error);
  EXPECT_EQ(config.stationId, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationConfigErrors,
    testing::Values(
        BadFile{"syntax", "station = \"s\"\nstation = \"t\"\n", "2: Error while parsing key-value pair: cannot redefine existing string 'station'"},
        BadFile{"no station", "[image]\npath = \"a.hex\"\n" + kSlot, "1: station is missing"},
        BadFile{"station not text", "station = 3\n[image]\npath = \"a.hex\"\n" + kSlot, "1: station must be a string"},
        BadFile{"no image path", "station = \"s\"\n[image]\nsha256 = \"" + kPin + "\"\n" + kSlot,
                "2: image.path is missing"},
        BadFile{"short pin", kHead + "sha256 = \"abc\"\n" + kSlot, "4: image.sha256 must be 64 hex digits"},
        BadFile{"unknown key", kHead + "shasum = \"x\"\n" + kSlot, "4: image.shasum is not a known key"},
        BadFile{"unknown table", kHead + "[boots]\n" + kSlot, "4: boots is not a known key"},
        BadFile{"no slot", kHead, "1: slot is missing: at least one [[slot]] is needed"},
        BadFile{"slot without address", kHead + "[[slot]]\nname = \"A\"\ninterface = \"eth1\"\n",
                "4: slot[0].address is missing"},
        BadFile{"short address", kHead + "[[slot]]\nname = \"A\"\ninterface = \"e\"\naddress = \"10.0.2\"\n",
                "7: slot[0].address is not a strict dotted quad: 10.0.2"},
        BadFile{"zero address", kHead + "[[slot]]\nname = \"A\"\ninterface = \"e\"\naddress = \"0.0.0.0\"\n",
                "7: slot[0].address is the unspecified address: 0.0.0.0"},
        BadFile{"broadcast", kHead + "[[slot]]\nname = \"A\"\ninterface = \"e\"\naddress = \"255.255.255.255\"\n",
                "7: slot[0].address is the limited broadcast address: 255.255.255.255"},
        BadFile{"multicast", kHead + "[[slot]]\nname = \"A\"\ninterface = \"e\"\naddress = \"224.0.0.1\"\n",
                "7: slot[0].address is a multicast address: 224.0.0.1"},
        BadFile{"duplicate name", kHead + kSlot + kSlot, "9: slot[1].name repeats the slot name A"},
        BadFile{"one fixture twice",
                kHead + kSlot + "[[slot]]\nname = \"B\"\ninterface = \"eth1\"\naddress = \"10.0.0.2\"\n",
                "11: slot[1].address repeats slot A's interface and address"},
        BadFile{"one power command", kHead + kSlot + "power_on = \"on\"\n", "4: slot[0].power_off is missing: power commands come in pairs"},
        BadFile{"negative time", kHead + "[boot_check]\ntime_limit_ms = -5\n" + kSlot,
                "5: boot_check.time_limit_ms must be a whole number from 1 to 86400000"},
        BadFile{"text for a number", kHead + "[presence]\nanswers = \"3\"\n" + kSlot,
                "5: presence.answers must be a whole number from 1 to 100"},
        BadFile{"not a bool", kHead + "[units]\nreflash = 1\n" + kSlot, "5: units.reflash must be true or false"},
        BadFile{"log split", kHead + "[log]\nper = \"week\"\n" + kSlot, "5: log.per must be \"day\" or \"lot\""},
        BadFile{"lot without name", kHead + "[log]\nper = \"lot\"\n" + kSlot,
                "1: log.lot is missing: one file per lot needs the lot"},
        BadFile{"a boot check with nothing to check", kHead + "[boot_check]\nicmp = false\n" + kSlot,
                "4: boot_check has nothing to check: icmp and snmp are both off, so no unit could prove that it starts"},
        BadFile{"a version without SNMP", kHead + "[boot_check]\nexpect_version = \"2.1\"\n" + kSlot,
                "4: boot_check.expect_version needs snmp = true: the running version comes from sysDescr"},
        BadFile{"slot as a table", kHead + "[slot]\nname = \"A\"\n", "4: slot must be tables [[slot]]"}),
    [](const testing::TestParamInfo<BadFile> &info) {
      // GoogleTest wants only letters, digits and underscores in a name, so "no station" becomes
      // "no_station". Two entries must not end up with the same name this way.
      std::string name = info.param.what;
      for (char &c : name) {
        // isalnum has undefined behaviour for a negative char, hence the cast.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(StationOptions, SlotsAndPinFromTheCommandLine) {
  StationOptions options;
  options.firmware = "app.hex";
  options.slots = {"A=eth1/192.168.15.20", "B=eth2/192.168.15.20"};
  options.sha256 = kPin;
  options.reflash = true;
  StationConfig config;
  std::string error;
  ASSERT_TRUE(ApplyStationOptions(options, &config, &error)) << error;
  ASSERT_EQ(config.slots.size(), 2u);
  EXPECT_EQ(config.slots[1].name, "B");
  EXPECT_EQ(config.slots[1].interface, "eth2");
  EXPECT_EQ(config.slots[1].address, "192.168.15.20");
  EXPECT_EQ(config.pinnedSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(config.reflash);
  EXPECT_TRUE(config.configSha256.empty());
}

TEST(StationOptions, AdjustAFileAndKeepWhatTheyDoNotName) {
  StationConfig config;
  std::string error;
  ASSERT_TRUE(ParseStationConfig(kGood, "st.toml", &config, &error)) << error;
  StationOptions options;
  // Only expect is set. The empty slot list and firmware name in options count as not given and
  // leave the file's values in place.
  options.expect = 10;
  ASSERT_TRUE(ApplyStationOptions(options, &config, &error)) << error;
  EXPECT_EQ(config.expect, 10);
  EXPECT_EQ(config.slots.size(), 2u);
  // The name st.toml has no folder, so the relative path stays as written, unlike the /etc/pelk
  // case above.
  EXPECT_EQ(config.imagePath, "fw/app.hex");
}

TEST(StationOptions, Refusals) {
  const struct {
    std::vector<std::string> slots;
    std::string sha256;
    const char *error;
  } cases[] = {
      {{"A=eth1"}, "", "--slot A=eth1: expected NAME=IFACE/ADDRESS"},
      {{"=eth1/10.0.0.2"}, "", "--slot =eth1/10.0.0.2: the name and the interface must not be empty"},
      {{"A=eth1/10.0.0.256"}, "", "--slot A=eth1/10.0.0.256: the address is not a strict dotted quad: 10.0.0.256"},
      {{"A=eth1/239.1.1.1"}, "", "--slot A=eth1/239.1.1.1: the address is a multicast address: 239.1.1.1"},
      {{"A=eth1/10.0.0.2", "A=eth2/10.0.0.2"}, "", "--slot A=eth2/10.0.0.2: repeats the slot name A"},
      {{"A=eth1/10.0.0.2", "B=eth1/10.0.0.2"}, "", "--slot B=eth1/10.0.0.2: repeats slot A's interface and address"},
      {{}, "", "--slot is missing: at least one slot is needed"},
      {{"A=eth1/10.0.0.2"}, "xyz", "--sha256 xyz: must be 64 hex digits"},
  };
  // The firmware is set in every round and the pin case has a valid slot, so the refusal comes
  // from the part under test. Where two slots clash, the message names the second, the one that
  // repeats.
  for (const auto &c : cases) {
    StationOptions options;
    options.firmware = "app.hex";
    options.slots = c.slots;
    options.sha256 = c.sha256;
    StationConfig config;
    std::string error;
    EXPECT_FALSE(ApplyStationOptions(options, &config, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace pelk::station
