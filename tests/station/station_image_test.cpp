/*
 * Tests loading an Intel HEX file into a StationImage, with and without a pinned SHA-256, and
 * compares two ways of reading such a file. The fixture gives a test its own path in the temp
 * directory: Write replaces the content there and TearDown removes it. The load tests compare
 * whole error texts, so rewording a message in the loader breaks them.
 */
#include "station_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pelk/flash_image.h"
#include "pelk/hex_file.h"
#include "pelk/sha256.h"

namespace pelk::station {
namespace {

// Four data bytes 10 11 12 13 at address 0x0010, then the end record. The bytes before the
// checksum add up to 0x5A, and 0x100 - 0x5A gives A6.
const std::string kHex = ":0400100010111213A6\r\n:00000001FF\r\n";

class StationImageFile : public testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }

  // ASSERT_NE on failure leaves only Write, not the calling test, which then goes on without the
  // file.
  void Write(const std::string &text) {
    std::FILE *file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  // A name of its own per test: ctest runs the tests side by side.
  const std::string path_ =
      (std::filesystem::temp_directory_path() /
       (std::string("pelk-station-image-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex"))
          .string();
};

TEST_F(StationImageFile, HashesTheFileAndTheContentApart) {
  Write(kHex);
  StationImage image;
  std::string error;
  ASSERT_TRUE(LoadStationImage(path_, "", &image, &error)) << error;
  // Content starts at address 0, not at the first record: 16 filler bytes 0xFF up to 0x0010, then
  // the 4 data bytes, 20 in all.
  std::vector<unsigned char> expected(20, 0xFF);
  for (unsigned i = 0; i < 4; ++i) expected[16 + i] = static_cast<unsigned char>(0x10 + i);
  EXPECT_EQ(image.content, expected);
  EXPECT_EQ(image.fileSha256, Sha256Hex(kHex.data(), kHex.size()));
  EXPECT_EQ(image.contentSha256, Sha256Hex(expected.data(), expected.size()));
  EXPECT_FALSE(image.pinned);
  EXPECT_EQ(image.name, std::filesystem::path(path_).filename().string());
}

TEST_F(StationImageFile, PinMatchesOrRefuses) {
  Write(kHex);
  const std::string hash = Sha256Hex(kHex.data(), kHex.size());
  StationImage image;
  std::string error;
  ASSERT_TRUE(LoadStationImage(path_, hash, &image, &error)) << error;
  EXPECT_TRUE(image.pinned);

  // One byte more (a trailing blank line) parses to the same content but is
  // another file: the pin refuses it.
  Write(kHex + "\r\n");
  StationImage other;
  // A marker to show that a refused load leaves the caller's image as it was.
  other.name = "untouched";
  EXPECT_FALSE(LoadStationImage(path_, hash, &other, &error));
  // The + 2 counts the added \r\n. The temporary string lives until the end of the full
  // expression, so data() stays valid during the hashing.
  EXPECT_EQ(error, "The image " + path_ + " has SHA-256 " + Sha256Hex((kHex + "\r\n").data(), kHex.size() + 2) +
                       ", not the pinned " + hash);
  EXPECT_EQ(other.name, "untouched");
}

TEST_F(StationImageFile, UnusableFiles) {
  // The second text has good data but no end record, the third ends in A7 where the sum asks for
  // A6, and the last has an end record only.
  const struct {
    std::string text;
    const char *problem;
  } cases[] = {
      {"", "cannot be read or is empty"},
      {":0400100010111213A6\r\n", "has no end record"},
      {":0400100010111213A7\r\n:00000001FF\r\n", "has a wrong checksum in line 1"},
      {"hello\r\n", "is no Intel HEX: line 1: hello"},
      {":00000001FF\r\n", "holds no data"},
  };
  for (const auto &c : cases) {
    Write(c.text);
    StationImage image;
    std::string error;
    EXPECT_FALSE(LoadStationImage(path_, "", &image, &error)) << c.text;
    EXPECT_EQ(error, "The image " + path_ + " " + c.problem);
  }
  // TearDown removes the path again; that this then fails does no harm, as its result is not
  // looked at.
  std::remove(path_.c_str());
  std::string error;
  StationImage image;
  EXPECT_FALSE(LoadStationImage(path_, "", &image, &error));
  EXPECT_EQ(error, "The image " + path_ + " cannot be opened");
}

// The reader of whole files cuts lines as the stream reader does, long
// lines, missing line ends and NUL bytes included.
TEST_F(StationImageFile, WholeFileReaderMatchesTheStreamReader) {
  const std::string longRecord = ":" + std::string(2000, '0') + "\n:00000001FF\n";
  // The explicit length carries one text past its NUL; without it that string would stop after the
  // first line end.
  const std::string texts[] = {kHex, ":0400100010111213A6\n:00000001FF", longRecord,
                               std::string(":0400100010111213A6\n\0junk\n:00000001FF\n", 37), "\n\n",
                               ":0400100010111213A6"};
  for (const std::string &text : texts) {
    Write(text);
    FlashImage viaStream, viaBytes;
    std::vector<unsigned char> bytes;
    const HexFileResult a = ReadHexFile(path_.c_str(), viaStream);
    const HexFileResult b = ReadHexFileBytes(path_.c_str(), viaBytes, &bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(a.status, b.status) << text;
    EXPECT_EQ(a.lineNumber, b.lineNumber) << text;
    EXPECT_EQ(a.complete, b.complete) << text;
    EXPECT_EQ(a.readFailed, b.readFailed) << text;
    EXPECT_EQ(a.line, b.line) << text;
    ASSERT_EQ(viaStream.FlashMemUse, viaBytes.FlashMemUse) << text;
    EXPECT_EQ(std::string(viaStream.FlashMem, viaStream.FlashMemUse), std::string(viaBytes.FlashMem, viaBytes.FlashMemUse));
  }
}

}  // namespace
}  // namespace pelk::station
