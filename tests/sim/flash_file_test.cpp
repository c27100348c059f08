/*
 * Checks that a flash image saved as Intel HEX loads back unchanged, and that a failed load or
 * save returns false, with a message naming the line when a record is bad.
 */
#include "flash_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace pelk::sim {
namespace {

using testbed::TempDir;

TEST(FlashFile, SavedFlashLoadsBackByteForByte) {
  TempDir dir;
  std::vector<unsigned char> bytes(0xE000, 0xFF);
  // Every seventh byte gets the low 8 bits of i * 31, so offset 14 holds 434 & 0xFF = 0xB2; the
  // rest stay 0xFF.
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<unsigned char>(i * 31);
  std::string error;
  ASSERT_TRUE(WriteHexFile(dir.File("f.hex"), bytes, &error)) << error;
  std::vector<unsigned char> loaded;
  ASSERT_TRUE(ReadHexFile(dir.File("f.hex"), &loaded, &error)) << error;
  EXPECT_EQ(loaded, bytes);
}

TEST(FlashFile, ReportsFilesThatDoNotLoad) {
  TempDir dir;
  const struct {
    const char *content;
    const char *message;
  } cases[] = {
      {":0400000001020304F0\r\n:00000001FF\r\n", "line 1 has a wrong checksum"},
      {":0400000001020304F2\r\nhello\r\n", "line 2 is no Intel HEX record"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(testbed::WriteFile(dir.File("bad.hex"), c.content));
    std::vector<unsigned char> loaded;
    std::string error;
    EXPECT_FALSE(ReadHexFile(dir.File("bad.hex"), &loaded, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::vector<unsigned char> loaded;
  std::string error;
  EXPECT_FALSE(ReadHexFile(dir.File("missing.hex"), &loaded, &error));
  EXPECT_FALSE(WriteHexFile(dir.File("no/such/dir.hex"), {1, 2}, &error));
}

}  // namespace
}  // namespace pelk::sim
