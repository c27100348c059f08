/*
 * Feeds Intel HEX lines to HexRecordLoop and checks the status, the line it came on and the
 * FlashImage left behind. Record builds data lines with a valid checksum, Load feeds lines until a
 * status other than Continue, and At reads the stored bytes back. The later tests cover how the
 * buffer grows, the limit on data records, and a hook that swaps the image's buffer while a record
 * is being stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/hex_record_loop.h"

using pelk::FlashImage;
using pelk::HexRecordLoop;
using pelk::RecordStatus;

namespace {

struct LoadOutcome {
  RecordStatus status = RecordStatus::Continue;  // Continue: the lines ran out
  int line = 0;                                  // 1-based line of the final status
  unsigned char residual = 0;
};

// Each call starts a new loop, so record counting begins again, while the image is the caller's
// and keeps what was stored even when loading stops on an error.
LoadOutcome Load(FlashImage &image, const std::vector<std::string> &lines) {
  HexRecordLoop loop(image);
  LoadOutcome outcome;
  for (const std::string &line : lines) {
    ++outcome.line;
    const pelk::RecordResult r = loop.FeedLine(line.data(), line.size());
    if (r.status != RecordStatus::Continue) {
      outcome.status = r.status;
      outcome.residual = r.residual;
      return outcome;
    }
  }
  return outcome;
}

// FlashMem holds plain char; without the cast an erased byte would compare as -1 instead of 0xFF
// where char is signed.
unsigned char At(const FlashImage &image, unsigned address) {
  return static_cast<unsigned char>(image.FlashMem[address]);
}

// A data record with a correct checksum.
std::string Record(unsigned address, const std::vector<unsigned char> &data) {
  char buf[16];
  // The count and both address bytes enter the sum; the type is 00 and adds nothing. The address
  // must fit four hex digits and the data 255 bytes, or the fields grow wider than the format
  // allows.
  unsigned sum = data.size() + (address >> 8) + (address & 0xFF);
  std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
  std::string line = buf;
  for (unsigned char b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  // One byte 9 at address 0 sums to 10, giving 246 or F6. The outer mask matters when the low byte
  // of the sum is 0: 256 becomes 00.
  std::snprintf(buf, sizeof buf, "%02X", (256 - (sum & 0xFF)) & 0xFF);
  return line + buf + "\n";
}

}  // namespace

TEST(HexRecordLoop, StoresARecordAndErasesTheRest) {
  FlashImage image;
  const LoadOutcome r = Load(image, {":0401000001020304F1\n", ":00000001FF\n"});
  EXPECT_EQ(r.status, RecordStatus::Finished);
  EXPECT_EQ(image.FlashMemSize, 1024u);
  // One past the highest address stored, not a count of bytes: four bytes from 0x100 end at 0x104.
  EXPECT_EQ(image.FlashMemUse, 0x104);
  for (unsigned a = 0; a < 0x100; ++a) ASSERT_EQ(At(image, a), 0xFF) << a;
  EXPECT_EQ(At(image, 0x100), 0x01);
  EXPECT_EQ(At(image, 0x103), 0x04);
  for (unsigned a = 0x104; a < 1024; ++a) ASSERT_EQ(At(image, a), 0xFF) << a;
}

TEST(HexRecordLoop, OutcomesOfSmallFiles) {
  struct Case {
    const char *name;
    std::vector<std::string> lines;
    RecordStatus status;
    int line;
    int used;
  };
  const Case cases[] = {
      {"sixteen FF bytes", {":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n"}, RecordStatus::Continue, 1, 16},
      {"end record only", {":00000001FF\n"}, RecordStatus::Finished, 1, 0},
      {"end record with a wrong checksum", {":00000001FE\n", "garbage\n"}, RecordStatus::Finished, 1, 0},
      {"lower-case digits", {":0401000001020304f1\n"}, RecordStatus::Continue, 1, 0x104},
      {"type 04 on line 1", {":020000040000FA\n"}, RecordStatus::FormatError, 1, 0},
      {"type 02", {":0400000001020304F2\n", ":020000021000EC\n"}, RecordStatus::FormatError, 2, 4},
      {"no colon", {"0401000001020304F1\n"}, RecordStatus::FormatError, 1, 0},
      {"empty line before the end", {":0400000001020304F2\n", "\n", ":00000001FF\n"}, RecordStatus::FormatError, 2, 4},
      {"lines after the end are never read", {":00000001FF\n", "not hex\n"}, RecordStatus::Finished, 1, 0},
      {"checksum error on line 3",
       {":0100000011EE\n", ":0100010022DC\n", ":0100020033CB\n"}, RecordStatus::ChecksumError, 3, 3},
      {"line shorter than 11 characters", {":000000\n"}, RecordStatus::FormatError, 1, 0},
      {"line shorter than its count", {":0400000001020304\r\n"}, RecordStatus::FormatError, 1, 0},
      {"count of 0x80 read unsigned", {Record(0, std::vector<unsigned char>(0x80, 0x5A))}, RecordStatus::Continue, 1, 0x80},
  };
  for (const Case &c : cases) {
    FlashImage image;
    const LoadOutcome r = Load(image, c.lines);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(image.FlashMemUse, c.used) << c.name;
  }
}

TEST(HexRecordLoop, ChecksumErrorKeepsTheBytesAndReportsTheResidual) {
  FlashImage image;
  const LoadOutcome r = Load(image, {":0100000011EE\n", ":0100010022DC\n", ":0100020033CB\n"});
  ASSERT_EQ(r.status, RecordStatus::ChecksumError);
  // 01 + 00 + 02 + 00 + 33 + CB = 0x101 -> residual 0x01
  EXPECT_EQ(r.residual, 0x01);
  EXPECT_EQ(At(image, 0), 0x11);
  EXPECT_EQ(At(image, 1), 0x22);
  // The byte of the failing record is in the image too, so a ChecksumError does not mean that
  // record was left out.
  EXPECT_EQ(At(image, 2), 0x33);
}

TEST(HexRecordLoop, GrowsInSteps) {
  FlashImage image;
  int steps = 0;
  unsigned lastSize = 0;
  HexRecordLoop loop(image, pelk::HexCharCompare::Unsigned, [&] {
    if (image.FlashMemSize != lastSize) ++steps, lastSize = image.FlashMemSize;
  });
  // One byte at 0x0C00 needs 3073 bytes, which steps of 1024 round up to 4096.
  const std::string line = Record(0x0C00, {0xAB});
  ASSERT_EQ(loop.FeedLine(line.data(), line.size()).status, RecordStatus::Continue);
  EXPECT_EQ(image.FlashMemSize, 4096u);
  EXPECT_EQ(image.FlashMemUse, 0x0C01);

  // Across 0xFFFF the address counts on without wrapping.
  std::vector<unsigned char> data(16);
  for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(i);
  const std::string high = Record(0xFFF8, data);
  ASSERT_EQ(loop.FeedLine(high.data(), high.size()).status, RecordStatus::Continue);
  EXPECT_EQ(image.FlashMemUse, 0x10008);
  EXPECT_EQ(At(image, 0x10007), 15);
  EXPECT_EQ(image.FlashMemSize % 1024, 0u);
}

TEST(HexRecordLoop, LaterRecordsOverwriteEarlierOnes) {
  FlashImage image;
  Load(image, {Record(0x10, {1, 2, 3, 4}), Record(0x0, {9}), Record(0x12, {7})});
  // The highest end so far counts: 0x10 + 4 = 0x14, and the later records, which end lower, do not
  // bring it down.
  EXPECT_EQ(image.FlashMemUse, 0x14);
  EXPECT_EQ(At(image, 0x00), 9);
  EXPECT_EQ(At(image, 0x11), 2);
  EXPECT_EQ(At(image, 0x12), 7);
}

TEST(HexRecordLoop, TheDataRecordAfterTheLimitIsTheLastOneRead) {
  FlashImage image;
  std::vector<std::string> lines;
  for (unsigned i = 0; i < 20001; ++i) lines.push_back(Record(i % 0x1000, {static_cast<unsigned char>(i)}));
  lines.push_back(Record(0x2000, {0x77}));  // the 20002nd: ignored
  const LoadOutcome r = Load(image, lines);
  EXPECT_EQ(r.status, RecordStatus::Finished);
  EXPECT_EQ(r.line, 20001);
  // The addresses cycle through 0 to 0x0FFF; had the record at 0x2000 been read, this would be
  // 0x2001.
  EXPECT_EQ(image.FlashMemUse, 0x1000);
  EXPECT_EQ(At(image, 20000 % 0x1000), static_cast<unsigned char>(20000));
}

TEST(HexRecordLoop, ZeroCountRecordsCountAgainstTheLimit) {
  FlashImage image;
  std::vector<std::string> lines(20000, ":0000000000\n");
  lines.push_back(":0000000000\n");        // 20001st data record: reading ends after it
  lines.push_back(Record(0x0, {0x42}));     // never read
  const LoadOutcome r = Load(image, lines);
  EXPECT_EQ(r.status, RecordStatus::Finished);
  EXPECT_EQ(image.FlashMemUse, 0);
}

TEST(HexRecordLoop, HookMayReplaceTheBuffer) {
  FlashImage image;
  bool replaced = false;
  HexRecordLoop loop(image, pelk::HexCharCompare::Signed, [&] {
    if (replaced) return;
    replaced = true;  // another handler swaps in a bigger buffer mid-record
    char *bigger = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(pelk::extendMemory(&bigger, &size, 8192));
    std::copy(image.FlashMem, image.FlashMem + image.FlashMemSize, bigger);
    // The old buffer is freed only after the copy, and pointer and size are replaced together. The
    // loop has to take both from the image again after the hook, or it would write into freed
    // memory.
    std::free(image.FlashMem);
    image.FlashMem = bigger;
    image.FlashMemSize = size;
  });
  const std::string line = Record(0, {1, 2, 3});
  ASSERT_EQ(loop.FeedLine(line.data(), line.size()).status, RecordStatus::Continue);
  EXPECT_EQ(image.FlashMemSize, 8192u);
  EXPECT_EQ(At(image, 2), 3);
}

TEST(ExtendMemory, GrowsWithErasedBytes) {
  char *buffer = nullptr;
  unsigned size = 0;
  // A null pointer with size 0 makes a first buffer; the caller owns it and releases it with
  // std::free.
  ASSERT_EQ(pelk::extendMemory(&buffer, &size, 1024), 1);
  buffer[0] = 0x12;
  ASSERT_EQ(pelk::extendMemory(&buffer, &size, 2048), 1);
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(static_cast<unsigned char>(buffer[2047]), 0xFF);
  std::free(buffer);
}
