/*
 * Checks how device addresses are collected, from list text or disk and from the command line, and
 * turned into checked devices. DevicesInText and ReadDevicesFile yield DeviceLine records that
 * keep the number of the line they came from. CheckedDevices takes those records after the
 * arguments, and its errors use the number to say where a bad address was given. The refusal tests
 * are tables of inputs with the expected error text, so a new rule needs only a new row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device_list.h"
#include "pelk/ipv4_address.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;

// Drops the line numbers and keeps the order, so a whole parse compares with one list of strings.
std::vector<std::string> Texts(const std::vector<DeviceLine> &lines) {
  std::vector<std::string> texts;
  for (const DeviceLine &line : lines) texts.push_back(line.text);
  return texts;
}

TEST(DevicesFile, OneAddressPerLineCommentsAndBlanksDropped) {
  const std::vector<DeviceLine> lines = DevicesInText(
      "# line 3, bench B\r\n"
      "10.0.0.1\r\n"
      "\n"
      "   10.0.0.2\t# the one by the door\n"
      "\t\n"
      "10.0.0.3");
  // The "\r" of a Windows line end, leading spaces and the tab before '#' are all gone, and the
  // last address counts without a newline after it.
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].lineNumber, 2);
  EXPECT_EQ(lines[1].lineNumber, 4);
  EXPECT_EQ(lines[2].lineNumber, 6);
  EXPECT_TRUE(DevicesInText("").empty());
  EXPECT_TRUE(DevicesInText("# nothing\n\n").empty());
}

TEST(DevicesFile, AMissingFileIsNamed) {
  std::vector<DeviceLine> lines;
  std::string error;
  EXPECT_FALSE(ReadDevicesFile("/nonexistent/devices.txt", &lines, &error));
  EXPECT_THAT(error, HasSubstr("/nonexistent/devices.txt"));
}

TEST(DevicesFile, ReadFromDisk) {
  const std::string path = (std::filesystem::temp_directory_path() / "pelk-devices-ReadFromDisk.txt").string();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("10.1.1.1\n10.1.1.2 # spare\n", file);
  std::fclose(file);
  std::vector<DeviceLine> lines;
  std::string error;
  // An EXPECT, so a failed read still goes on to remove the temporary file.
  EXPECT_TRUE(ReadDevicesFile(path, &lines, &error)) << error;
  std::remove(path.c_str());
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"10.1.1.1", "10.1.1.2"}));
}

TEST(DeviceAddresses, ArgumentsFirstThenTheFileInOrder) {
  std::vector<Device> devices;
  std::string error;
  // The file's lines are passed in already parsed; "line.txt" is the name that errors quote.
  ASSERT_TRUE(CheckedDevices({"10.0.0.9", "10.0.0.1"}, {{1, "10.0.0.5"}}, "line.txt", &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].dottedQuad, "10.0.0.9");
  EXPECT_EQ(devices[2].dottedQuad, "10.0.0.5");
  std::uint32_t addr = 0;
  // Compared through ParseDottedQuad, so the test doesn't depend on the byte order of the number.
  ASSERT_TRUE(ParseDottedQuad("10.0.0.1", &addr));
  EXPECT_EQ(devices[1].ipv4, addr);
}

struct Refused {
  std::vector<std::string> arguments;
  std::vector<DeviceLine> file;
  const char *where;  // the error names where the bad address was given
};

TEST(DeviceAddresses, AnythingButAStrictDottedQuadAndEveryRepeatIsRefused) {
  // Arguments are counted from 1. A repeat is blamed on its later place, and since arguments come
  // first, an address given in both is reported at the file's line.
  const Refused cases[] = {
      {{"192.168.15"}, {}, "address argument 1"},
      {{"10.0.0.1", "010.0.0.2"}, {}, "address argument 2"},
      {{"10.0.0.256"}, {}, "address argument 1"},
      {{"10.0.0.1 "}, {}, "address argument 1"},
      {{"pelk.local"}, {}, "address argument 1"},
      {{"0x0a.0.0.1"}, {}, "address argument 1"},
      {{""}, {}, "address argument 1"},
      {{"10.0.0.1", "10.0.0.1"}, {}, "address argument 2"},
      {{"10.0.0.1"}, {{7, "10.0.0.1"}}, "line.txt line 7"},
      {{}, {{1, "10.0.0.4"}, {2, "10.0.0.4"}}, "line.txt line 2"},
      {{}, {{3, "10.0.0.4/24"}}, "line.txt line 3"},
      {{}, {}, "names none"},
  };
  for (const Refused &refused : cases) {
    std::vector<Device> devices;
    std::string error;
    EXPECT_FALSE(CheckedDevices(refused.arguments, refused.file, "line.txt", &devices, &error)) << refused.where;
    EXPECT_THAT(error, HasSubstr(refused.where));
  }
}

TEST(DeviceAddresses, AnAddressOfNoSingleDeviceIsRefusedByName) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<DeviceLine> file;
    const char *refusal;  // the whole text; null: a device's address
  };
  const Case cases[] = {
      {{"0.0.0.0"}, {}, "address argument 1: 0.0.0.0 is the unspecified address, not a device"},
      {{"10.0.0.1", "255.255.255.255"}, {},
       "address argument 2: 255.255.255.255 is the limited broadcast address, not a device"},
      {{"224.0.0.1"}, {}, "address argument 1: 224.0.0.1 is a multicast address, not a device"},
      {{"239.255.255.255"}, {}, "address argument 1: 239.255.255.255 is a multicast address, not a device"},
      {{}, {{4, "230.1.2.3"}}, "line.txt line 4: 230.1.2.3 is a multicast address, not a device"},
      {{"0.0.0.1"}, {}, nullptr},
      {{"223.255.255.255"}, {}, nullptr},
      {{"240.0.0.1"}, {}, nullptr},
      {{"255.255.255.254"}, {}, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<Device> devices;
    std::string error;
    const bool accepted = CheckedDevices(c.arguments, c.file, "line.txt", &devices, &error);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(accepted) << error;
    } else {
      EXPECT_FALSE(accepted) << c.refusal;
      EXPECT_EQ(error, c.refusal);
    }
  }
}

TEST(DeviceAddresses, ARefusedAddressIsShownPrintable) {
  std::vector<Device> devices;
  std::string error;
  EXPECT_FALSE(CheckedDevices({"10.0.0.1\033[2J"}, {}, "", &devices, &error));
  // ESC is byte 0x1B and must come out as four visible characters, or printing the error would
  // clear the operator's terminal.
  EXPECT_THAT(error, HasSubstr("10.0.0.1\\x1B[2J"));
  EXPECT_EQ(error.find('\033'), std::string::npos);
}

}  // namespace
}  // namespace pelk::app
