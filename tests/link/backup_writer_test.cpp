/*
 * Pins the Intel HEX text of a backup character for character, then how a backup reaches the disk
 * under its final name. HexText runs the writer into memory, and the file tests take its result as
 * the expected content, so they lean on the golden strings. One test feeds the text back through
 * HexRecordLoop and compares the image with the source bytes. The tests that touch files use
 * relative names and so run in InTempDir, which moves the whole process into a new directory and
 * back.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelk/backup_writer.h"
#include "pelk/hex_record_loop.h"

namespace {

std::string HexText(const std::vector<unsigned char> &data) {
  char *text = nullptr;
  std::size_t size = 0;
  // open_memstream sets text and size for good only at fclose, so the string is built after it;
  // the buffer is malloc memory and is freed here.
  std::FILE *out = open_memstream(&text, &size);
  EXPECT_TRUE(pelk::WriteIntelHex(out, data.data(), static_cast<unsigned>(data.size())));
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

std::vector<unsigned char> Counting(unsigned n, unsigned start = 0) {
  std::vector<unsigned char> data(n);
  for (unsigned i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(start + i);
  return data;
}

// Runs a test body inside a fresh temporary working directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picked into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/pelk-backup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Back to the old directory first, so the process does not stand in the one being removed.
    ASSERT_EQ(chdir(old_), 0);
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    EXPECT_FALSE(error) << "cannot remove " << dir_ << ": " << error.message();
  }
  std::string dir_;
  char old_[4096] = {};
};

// tm_year counts from 1900 and tm_mon from 0, so month 2 is March; the one-digit fields show that
// names are zero-padded.
std::tm Stamp() {
  std::tm t{};
  t.tm_year = 2014 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 30;
  return t;
}

}  // namespace

TEST(WriteIntelHex, GoldenFiles) {
  struct Case {
    const char *name;
    std::vector<unsigned char> data;
    std::string expected;
  };
  // The checksum is the two's complement of the byte sum. For the four-byte record: 04 + 00 + 10 +
  // 00 + 10 + 11 + 12 + 13 = 5A, giving A6.
  const Case cases[] = {
      {"empty read-back", {}, ":00000001FF\r\n"},
      {"one full record", Counting(16),
       ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"},
      {"worked example", Counting(20),
       ":10000000000102030405060708090A0B0C0D0E0F78\r\n:0400100010111213A6\r\n:00000001FF\r\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(HexText(c.data), c.expected) << c.name;
}

TEST(WriteIntelHex, AddressBytesEnterTheChecksum) {
  // A full record of FF sums to 10 + 16 x FF = 0x1000, low byte 00, so the checksum depends on the
  // address alone: at 0x1230, 12 + 30 = 42 gives BE.
  std::vector<unsigned char> data(0x1240, 0xFF);
  const std::string text = HexText(data);
  EXPECT_EQ(text.substr(0, 45), ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n");
  EXPECT_NE(text.find(":10123000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBE\r\n"), std::string::npos);
  // 0x0100: high byte 01 counts: 10 + 01 + 00 + 16 x FF = 0x1001 -> 01 -> FF
  EXPECT_NE(text.find(":10010000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n"), std::string::npos);
  // Past 0xFFFF the address takes five digits ("%04X"), and all of it counts.
  const std::string past = HexText(std::vector<unsigned char>(0x10001, 0xFF));
  // 29 characters are the one-byte record with its line end (16) and the end record (13).
  EXPECT_EQ(past.substr(past.size() - 29), ":011000000FF00\r\n:00000001FF\r\n");
}

TEST(WriteIntelHex, LargestBackupHasTheExpectedShapeAndLoadsBack) {
  std::vector<unsigned char> data(0xE000);
  // i * 7 alone would repeat every 256 bytes; adding the page number makes the pages differ, so
  // data stored in a wrong page is noticed.
  for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  const std::string text = HexText(data);
  // 0xE000 / 16 = 3584 records of 45 characters, line end included, and 13 for the end record.
  EXPECT_EQ(text.size(), 3584u * 45 + 13);

  pelk::FlashImage image;
  pelk::HexRecordLoop loop(image);
  std::istringstream lines(text);
  std::string line;
  pelk::RecordStatus last = pelk::RecordStatus::Continue;
  while (std::getline(lines, line) && last == pelk::RecordStatus::Continue) {
    // getline drops the line feed but keeps the carriage return; the loop gets the line as it
    // stands in the file.
    line += '\n';
    last = loop.FeedLine(line.data(), line.size()).status;
  }
  EXPECT_EQ(last, pelk::RecordStatus::Finished);
  ASSERT_EQ(image.FlashMemUse, 0xE000);
  EXPECT_EQ(0, std::memcmp(image.FlashMem, data.data(), data.size()));
}

TEST(BackupFileName, IsStampedWithTheLocalTime) {
  EXPECT_EQ(pelk::BackupFileName(Stamp()), "fw-2014-03-07-09-05-30.back");
  // A device's name goes between the prefix and the stamp.
  EXPECT_EQ(pelk::BackupFileName(Stamp(), "198.18.3.2"), "fw-198.18.3.2-2014-03-07-09-05-30.back");
}

TEST_F(InTempDir, SaveBackupFileWritesAndReplaces) {
  {
    // Longer than the new content, so an overwrite without truncation would leave a tail and fail
    // the comparison.
    std::ofstream old("fw-2014-03-07-09-05-30.back");
    old << "an older backup of the same second, much longer than the new one\n";
  }
  const std::vector<unsigned char> data = Counting(20);
  const pelk::BackupResult r = pelk::SaveBackupFile(data.data(), 20, Stamp());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.fileName, "fw-2014-03-07-09-05-30.back");
  std::ifstream in(r.fileName, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), HexText(data));
}

TEST_F(InTempDir, SaveBackupFileReportsEveryFailure) {
  const std::vector<unsigned char> data = Counting(64);
  // A write that fails only when flushed: the disk is full. The final name
  // never appears and the temporary file is gone.
  const std::string temporary = pelk::TemporaryBackupName("fw-2014-03-07-09-05-30.back");
  // Writes through the link reach /dev/full, which answers them with ENOSPC.
  ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0);
  pelk::BackupResult r = pelk::SaveBackupFile(data.data(), 64, Stamp());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_EQ(r.fileName, "fw-2014-03-07-09-05-30.back");
  EXPECT_NE(access(r.fileName.c_str(), F_OK), 0);
  // access follows links and /dev/full exists, so a link left behind would be found here.
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);

  // A name that cannot be created at all.
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(chdir("sub"), 0);
  // A directory already holds the final name, and a file cannot be renamed over it.
  ASSERT_EQ(mkdir("fw-2014-03-07-09-05-30.back", 0755), 0);
  r = pelk::SaveBackupFile(data.data(), 64, Stamp());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, 0);
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
  ASSERT_EQ(chdir(".."), 0);
}

TEST_F(InTempDir, WriteBackupFileGoesIntoTheGivenFolder) {
  ASSERT_EQ(mkdir("backups", 0755), 0);
  const std::vector<unsigned char> data = Counting(40);
  const pelk::BackupResult r = pelk::WriteBackupFile("backups", "fw-x.back", data.data(), 40);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.fileName, "backups/fw-x.back");
  std::ifstream in(r.fileName, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), HexText(data));
  EXPECT_NE(access("backups/fw-x.back.part", F_OK), 0);
}

// A drop folder (mode -wx) takes new files but cannot be opened to sync the
// rename: the backup is complete all the same and counts as written.
TEST_F(InTempDir, WriteBackupFileIntoAFolderThatCannotBeRead) {
  ASSERT_EQ(mkdir("dropbox", 0333), 0);
  ASSERT_EQ(chmod("dropbox", 0333), 0);  // whatever the umask
  const std::vector<unsigned char> data = Counting(40);
  // Root reads any folder, so the writer runs as an ordinary user then.
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    // mkdtemp made the directory 0700; user 65534 needs search permission on it to reach dropbox.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(chown("dropbox", 65534, 65534), 0);
  }
  // The child gives up root for good, while the parent keeps its rights for the checks and the
  // cleanup. It ends with _exit, which skips the exit handlers and stdio buffers copied from the
  // parent: 0 is written, 1 a failed write, 2 no change of user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go before the user id, since without root the process could no longer change them.
    if (asRoot && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                   setresuid(65534, 65534, 65534) != 0)) {
      _exit(2);
    }
    const pelk::BackupResult r = pelk::WriteBackupFile("dropbox", "fw-x.back", data.data(), 40);
    _exit(r.ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Without read permission an ordinary user could not list the folder, and TearDown's remove_all
  // would fail.
  ASSERT_EQ(chmod("dropbox", 0755), 0);
  std::ifstream in("dropbox/fw-x.back", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), HexText(data));
  EXPECT_NE(access("dropbox/fw-x.back.part", F_OK), 0);
}
