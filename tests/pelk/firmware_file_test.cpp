/*
 * Checks that an Intel HEX file becomes a flat image starting at address zero, and that unusable
 * files are refused with a printable message. The fixture writes each text to one temporary file
 * and hands its path to LoadFirmware.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware_file.h"

namespace pelk::app {
namespace {

using ::testing::HasSubstr;

class FirmwareFile : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT; for a test that wrote no file the removal simply fails, and
  // the result is ignored.
  void TearDown() override { std::remove(path_.c_str()); }

  bool Load(const std::string &text, std::vector<unsigned char> *image, std::string *error) {
    // Binary mode, so "\r\n" and a lone "\n" reach the loader exactly as the test spells them.
    std::FILE *file = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return LoadFirmware(path_, image, error);
  }

  const std::string path_ = (std::filesystem::temp_directory_path() / "pelk-firmware-test.hex").string();
};

TEST_F(FirmwareFile, LoadsTheImageFromAddressZero) {
  std::vector<unsigned char> image;
  std::string error;
  // The record holds 4 bytes for address 0x0010. Its bytes before the checksum add up to 0x5A, and
  // 0x5A + 0xA6 = 0x100, so the checksum fits; A7 in the refusal table doesn't.
  ASSERT_TRUE(Load(":0400100010111213A6\r\n:00000001FF\r\n", &image, &error)) << error;
  std::vector<unsigned char> expected(20, 0xFF);  // erased below the record's address
  for (unsigned i = 0; i < 4; ++i) expected[16 + i] = static_cast<unsigned char>(0x10 + i);
  EXPECT_EQ(image, expected);
}

struct Unusable {
  std::string text;
  const char *said;
};

TEST_F(FirmwareFile, RefusesWhatFlasherCliRefusesAndWhatWouldFlashNothing) {
  const Unusable cases[] = {
      {"", "The firmware file holds no record"},
      {"0400100010111213A6\n:00000001FF\n", "intel HEX format error in line 1: 0400100010111213A6"},
      {":0400100010111213A6\n:0400100010111213A7\n:00000001FF\n", "checksum error in line 2"},
      {":0400100010111213A6\n", "without an end record"},
      {":00000001FF\n", "holds no data"},
      {":0400100010111213A6\n:04\033[2J\n", "format error in line 2: :04\\x1B[2J"},
  };
  for (const Unusable &unusable : cases) {
    std::vector<unsigned char> image;
    std::string error;
    EXPECT_FALSE(Load(unusable.text, &image, &error)) << unusable.said;
    EXPECT_THAT(error, HasSubstr(unusable.said));
    EXPECT_EQ(error.find('\033'), std::string::npos);
    // The message brings its own newline, so a caller must not add another.
    EXPECT_EQ(error.back(), '\n');
  }
}

TEST_F(FirmwareFile, AMissingFileAndAFolderCannotBeOpened) {
  std::vector<unsigned char> image;
  std::string error;
  EXPECT_FALSE(LoadFirmware("/nonexistent/fw.hex", &image, &error));
  EXPECT_EQ(error, "Cannot open file: /nonexistent/fw.hex\n");
  // On Linux a directory can be opened for reading and only the read fails, so this is a different
  // path from a missing file with the same message expected.
  const std::string folder = std::filesystem::temp_directory_path().string();
  EXPECT_FALSE(LoadFirmware(folder, &image, &error));
  EXPECT_THAT(error, HasSubstr("Cannot open file"));
}

}  // namespace
}  // namespace pelk::app
