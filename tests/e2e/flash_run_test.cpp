// Whole console runs of flasher-cli against pelk-sim: the status lines, the
// exit status, the requests the device saw, its flash and the backup file.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

using Lines = std::vector<std::string>;

// How the read-back shows: its line(s), ending in the byte count.
Lines EndedRead(std::size_t length) {
  // The read met an erased block: the END word closes the first line and the count follows on its
  // own line.
  return {std::string("Get flash block") + kEnd, "Read from flash " + std::to_string(length) + " bytes"};
}
// A read that failed still reports the bytes gathered up to then, 0 if the first block was the bad
// one.
Lines FailedRead(std::size_t length) {
  return {std::string("Get flash block") + kFailed,
          "Read from flash " + std::to_string(length) + " bytes"};
}
// At the size limit no outcome word is printed and so no line end either, which leaves the count
// on the same line as the step text.
Lines LimitRead(std::size_t length) {
  return {"Get flash blockRead from flash " + std::to_string(length) + " bytes"};
}

// The lines of a run on fw.hex in which every device step succeeds.
Lines GoodRunLines(const std::string &addr, std::size_t imageSize, unsigned blockSize,
                   const Lines &readBack) {
  // The lines before the read-back number ten, so the first "Set address" line has index 9. Tests
  // that pick single lines by index rely on this order.
  Lines lines = {
      "argv[1] fw.hex",
      "argv[2] " + addr,
      "Set ip: " + addr,
      "File loaded " + std::to_string(imageSize) + " bytes",
      "Work with: " + addr,
      "Send reboot...OK",
      std::string("Look PELK boot loader..") + kFound,
      std::string("Entering programming mode..") + kOk,
      std::string("Query flash block size..") + kOk + " BlockSize: " + std::to_string(blockSize),
      std::string("Set address to start...") + kOk,
  };
  // The read-back takes one line or two, so the position of the lines after it depends on the
  // case.
  lines.insert(lines.end(), readBack.begin(), readBack.end());
  lines.insert(lines.end(), {
                                std::string("Call flash erase") + kOk,
                                std::string("Set address to start...") + kOk,
                                std::string("Reboot PELK...") + kOk,
                            });
  return lines;
}

// The request letters of a run with every step answered.
std::string GoodRunCommands(std::size_t readBlocks, std::size_t writeBlocks) {
  // GoodRunCommands(4, 4) gives "XQPbAggggeABBBBE". The address is set twice, once ahead of the
  // reads and once after the erase, ahead of the writes.
  return "XQPbA" + std::string(readBlocks, 'g') + "eA" + std::string(writeBlocks, 'B') + "E";
}

// Rounds up, so a partly filled last block counts: 300 bytes in blocks of 256 make 555 / 256 = 2.
// No bytes make no blocks; blockSize must not be 0.
std::size_t BlocksOf(std::size_t n, unsigned blockSize) { return (n + blockSize - 1) / blockSize; }

// n must not exceed bytes.size().
Bytes Prefix(const Bytes &bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Old firmware of two and a half blocks: the read-back takes three blocks of
// data and ends on the fourth, which is erased.
Bytes OldFirmware(unsigned blockSize) { return Pattern(blockSize * 5 / 2, 11); }
// What the read-back gathers: whole blocks, so the half block is filled up with erased bytes. For
// 256 that is 640 bytes of pattern and 128 of 0xFF, 768 in all.
Bytes OldFlashRead(unsigned blockSize) {
  Bytes read = OldFirmware(blockSize);
  read.resize(3 * blockSize, 0xFF);
  return read;
}

// The parameter is the flash block size the device reports.
class FlashRun : public CliTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(FlashRun, WritesTheImageAndBacksUpTheOldFlash) {
  const unsigned blockSize = GetParam();
  testbed::SimOptions options;
  options.blockSize = static_cast<int>(blockSize);
  StartSim(options, OldFirmware(blockSize));
  // The extra 77 bytes force a short last block: 845 bytes in blocks of 256, or 3137 in blocks of
  // 1020, take four writes each.
  const Bytes image = Pattern(3 * blockSize + 77, 22);

  const CliRun run = Flash(IntelHex(image));

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.result.err, "");
  // Four blocks are requested but three are counted, since the erased block that ends the read is
  // left out of the total.
  EXPECT_EQ(run.out, GoodRunLines(net_->DeviceAddr(), image.size(), blockSize, EndedRead(3 * blockSize)));
  EXPECT_EQ(Commands(run.requests), GoodRunCommands(4, 4));
  ASSERT_EQ(run.backups.size(), 1u);
  // The name carries a date and time, so only its shape can be checked. The seconds may begin with
  // 6, which lets a leap second through.
  EXPECT_TRUE(std::regex_match(run.backups[0],
                               std::regex(R"(fw-20\d\d-[01]\d-[0-3]\d-[0-2]\d-[0-5]\d-[0-6]\d\.back)")))
      << run.backups[0];
  // The erased tail of the third block belongs to the backup as ordinary data.
  EXPECT_EQ(run.backupText, IntelHex(OldFlashRead(blockSize)));
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(image));
}

INSTANTIATE_TEST_SUITE_P(Cli, FlashRun, ::testing::Values(256u, 1020u));

// The backup holds 768 bytes, the last 128 of them 0xFF. Writing those leaves the flash as an
// erase would, so the device ends up with its old contents.
TEST_F(CliTest, BackupFlashedAgainRestoresTheOldFirmware) {
  StartSim({}, OldFirmware(256));
  const CliRun first = Flash(IntelHex(Pattern(1000, 5)));
  ASSERT_EQ(first.result.exitStatus, 0) << first.result.Describe();
  ASSERT_EQ(first.backups.size(), 1u);
  // Kept by name because the working directory is shared by both runs and the second one may add a
  // backup of its own.
  const std::string backup = first.backups[0];

  const CliRun second = RunCli({backup, net_->DeviceAddr()});

  EXPECT_EQ(second.result.exitStatus, 0) << second.result.Describe();
  EXPECT_EQ(second.out[3], "File loaded 768 bytes");
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(OldFlashRead(256)));
}

// An empty image is not an early end: the old flash is still backed up and erased, no B request
// follows, and the device is left blank.
TEST_F(CliTest, FileWithOnlyAnEndRecordWritesNothing) {
  StartSim({}, OldFirmware(256));
  const CliRun run = Flash(":00000001FF\r\n");
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.out, GoodRunLines(net_->DeviceAddr(), 0, 256, EndedRead(768)));
  EXPECT_EQ(Commands(run.requests), GoodRunCommands(4, 0));
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith({}));
}

// Datagrams that reach the host ns on the device's ports, as letters and bytes.
std::string Drain(int fd) {
  // Takes over fd and closes it. The bar after each datagram keeps boundaries visible, so "Q|P|"
  // is two requests and an empty datagram would show as a bar alone.
  std::string got;
  char buf[2048];
  for (;;) {
    // Does not wait: the first call that finds nothing queued fails and ends the loop. It is
    // therefore called after the program has ended.
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    got += '|';
  }
  close(fd);
  return got;
}

TEST_F(CliTest, DeviceThatNeverAnswersIsNotErased) {
  // Listeners in place of the device, so every request can be checked.
  const int rebootPort = testbed::OpenUdpSocketIn(net_->DeviceNs(), net_->DeviceAddr(), 1200);
  // The reboot request goes to port 1200 and the other commands to port 3000, so both need a
  // listener. They are opened before the run so that its datagrams are queued for Drain().
  const int commandPort = testbed::OpenUdpSocketIn(net_->DeviceNs(), net_->DeviceAddr(), 3000);
  ASSERT_GE(rebootPort, 0);
  ASSERT_GE(commandPort, 0);

  const CliRun run = Flash(IntelHex(Pattern(1000, 3)));

  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  const std::string addr = net_->DeviceAddr();
  // The missing reply to the size query leaves the block size at 0, which stops the reading,
  // erasing and writing. The final reboot step is still tried.
  const Lines expected = {
      "argv[1] fw.hex",
      "argv[2] " + addr,
      "Set ip: " + addr,
      "File loaded 1000 bytes",
      "Work with: " + addr,
      "Send reboot...OK",
      std::string("Look PELK boot loader..") + kMark + kFailed,
      std::string("Entering programming mode..") + kMark + kFailed,
      std::string("Query flash block size..") + kMark + kFailed + "Len: -1",
      std::string("Set address to start...") + kMark + kFailed,
      "Unusable flash block size 0: nothing read, erased or written",
      std::string("Reboot PELK...") + kMark + kFailed,
  };
  EXPECT_EQ(run.out, expected);
  EXPECT_TRUE(run.backups.empty());
  EXPECT_EQ(Drain(rebootPort), "X|");
  // The length is given because the text holds zero bytes, which would otherwise end it after the
  // A: 2 + 2 + 2 + 4 + 2 = 12.
  EXPECT_EQ(Drain(commandPort), std::string("Q|P|b|A\0\0|E|", 12));
}

// One step gets a wrong or missing reply; the run reports it, goes on and
// ends with status 2.
struct StepFault {
  // A case changes at most one line of a good run, and describes the read-back separately because
  // a failed read alters both its lines and its length.
  const char *name;
  std::string fault;
  std::string linePrefix;  // the line that changes (its nth occurrence)
  // Counted from 1 among the lines with the prefix: "Set address" occurs twice, before the read
  // and after the erase. The cases with an empty prefix put 0 here.
  int occurrence;
  std::string line;  // what it becomes
  Lines readBack;
  // Blocks requested, the failing one included: a short second block gives 2 here and 256 bytes
  // kept.
  std::size_t readBlocks;
  std::size_t readBackLength;
};
void PrintTo(const StepFault &c, std::ostream *os) { *os << c.name; }

class StepFails : public CliTest, public ::testing::WithParamInterface<StepFault> {};

// Builds the expected output from a good run and swaps in the one line the fault changes.
TEST_P(StepFails, IsReportedAndTheRunGoesOn) {
  const StepFault &c = GetParam();
  testbed::SimOptions options;
  options.faults = {c.fault};
  StartSim(options, OldFirmware(256));
  const Bytes image = Pattern(1000, 4);

  const CliRun run = Flash(IntelHex(image));

  Lines expected = GoodRunLines(net_->DeviceAddr(), image.size(), 256, c.readBack);
  int seen = 0;
  for (std::string &line : expected) {
    // The count goes up only for lines that begin with the prefix, because the && chain stops
    // before ++seen on the others.
    if (!c.linePrefix.empty() && line.rfind(c.linePrefix, 0) == 0 && ++seen == c.occurrence) line = c.line;
  }
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  EXPECT_EQ(run.out, expected);
  // Four writes for 1000 bytes in blocks of 256, whichever step failed: even a failed erase reply
  // or read does not hold back the writing.
  EXPECT_EQ(Commands(run.requests), GoodRunCommands(c.readBlocks, 4));
  // With a kept length of 0 this is the end record alone, so a backup file must exist even when
  // the first block could not be read.
  EXPECT_EQ(run.backupText, IntelHex(Prefix(OldFlashRead(256), c.readBackLength)));
  // The device itself did each step, so the image is in place.
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(image));
}

// Shortens the table below. kFailed is a constant array, so it is ready before this string is
// built, although it is defined in another source file.
const std::string F = kFailed;
// The number after @ picks the occurrence of a request: A@2 hits the address step after the erase,
// g@2 the second block read. A reply of 0D0D is two bytes long, which the erase step reports as
// "Len: 2".
INSTANTIATE_TEST_SUITE_P(
    Cli, StepFails,
    ::testing::Values(
        StepFault{"FindWrongReply", "reply:Q:4E", "Look", 1, "Look PELK boot loader.." + F, EndedRead(768), 4, 768},
        StepFault{"FindNoReply", "drop:Q", "Look", 1, "Look PELK boot loader.." + std::string(kMark) + F, EndedRead(768), 4, 768},
        StepFault{"ProgrammingWrongReply", "reply:P:0A", "Entering", 1, "Entering programming mode.." + F, EndedRead(768), 4, 768},
        StepFault{"FirstSetAddressTwoBytes", "reply:A@1:0D0D", "Set address", 1, "Set address to start..." + F, EndedRead(768), 4, 768},
        // The backup keeps the blocks read before the short one, if any.
        StepFault{"FirstReadBlockShort", "short:g@1:255", "", 0, "", FailedRead(0), 1, 0},
        StepFault{"ReadBlockShort", "short:g@2:255", "", 0, "", FailedRead(256), 2, 256},
        StepFault{"EraseTwoBytes", "reply:e:0D0D", "Call", 1, "Call flash erase" + F + "Len: 2", EndedRead(768), 4, 768},
        StepFault{"EraseNoReply", "drop:e", "Call", 1, "Call flash erase" + std::string(kMark) + F + "Len: -1", EndedRead(768), 4, 768},
        StepFault{"SecondSetAddressWrongByte", "reply:A@2:0A", "Set address", 2, "Set address to start..." + F, EndedRead(768), 4, 768},
        StepFault{"RestartWrongReply", "reply:E:59", "Reboot PELK", 1, "Reboot PELK..." + F, EndedRead(768), 4, 768}),
    [](const ::testing::TestParamInfo<StepFault> &info) { return info.param.name; });

// With no usable block size nothing is read, backed up, erased or written.
struct UnusableSize {
  const char *name;
  std::string fault;
  // The size the device is set up with, which is not what the console works with when the reply is
  // cut short.
  int blockSize;
  std::string sizeLine;
  // The size named in the refusal: 0 after a malformed reply, otherwise the value the device sent.
  unsigned reported;
};
void PrintTo(const UnusableSize &c, std::ostream *os) { *os << c.name; }

class UnusableBlockSize : public CliTest, public ::testing::WithParamInterface<UnusableSize> {};

// Status 2 and an untouched flash belong together here: the run goes on to its reboot step but
// skips everything between that and the first "Set address".
TEST_P(UnusableBlockSize, LeavesTheDeviceAsItWas) {
  const UnusableSize &c = GetParam();
  testbed::SimOptions options;
  options.blockSize = c.blockSize;
  if (!c.fault.empty()) options.faults = {c.fault};
  const Bytes old = OldFirmware(256);
  StartSim(options, old);

  const CliRun run = Flash(IntelHex(Pattern(1000, 4)));

  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  // Ten lines up to "Set address", then the refusal and the reboot line. A fatal check, because
  // the indices below depend on it.
  ASSERT_EQ(run.out.size(), 12u) << run.result.out;
  EXPECT_EQ(run.out[8], "Query flash block size.." + c.sizeLine);
  EXPECT_EQ(run.out[9], std::string("Set address to start...") + kOk);
  EXPECT_EQ(run.out[10], "Unusable flash block size " + std::to_string(c.reported) +
                             ": nothing read, erased or written");
  EXPECT_EQ(run.out[11], std::string("Reboot PELK...") + kOk);
  // No g, e or B: the device is asked for its size, given an address and restarted.
  EXPECT_EQ(Commands(run.requests), "XQPbAE");
  EXPECT_TRUE(run.backups.empty());
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(old));
}

// 1021 is one more than the largest block size used in the successful runs, 1020.
INSTANTIATE_TEST_SUITE_P(
    Cli, UnusableBlockSize,
    ::testing::Values(
        UnusableSize{"TwoByteReply", "short:b:2", 256, F + "Len: 2", 0},
        UnusableSize{"ReportedZero", "", 0, std::string(kOk) + " BlockSize: 0", 0},
        UnusableSize{"ReportedTooBig", "", 1021, std::string(kOk) + " BlockSize: 1021", 1021}),
    [](const ::testing::TestParamInfo<UnusableSize> &info) { return info.param.name; });

// The fault withholds the device's reply and not the write itself, so the image is complete
// although the run ends with status 2.
TEST_F(CliTest, UnansweredWriteBlocksAreReportedAndTheRestIsWritten) {
  testbed::SimOptions options;
  options.faults = {"drop:B@1", "drop:B@3"};
  StartSim(options, OldFirmware(256));
  const Bytes image = Pattern(1000, 6);

  const CliRun run = Flash(IntelHex(image));

  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  // The reports belong just before the reboot line. The third block starts at 2 * 256 = 512, which
  // is the position named for the image of 1000 bytes.
  Lines expected = GoodRunLines(net_->DeviceAddr(), image.size(), 256, EndedRead(768));
  // The first block says only NO_ANSWER; a later one also says where it was.
  expected.insert(expected.end() - 1, {std::string(kMark) + "NO_ANSWER",
                                       std::string(kMark) + "NO_ANSWER", "WRITE 512 BYTES FROM 1000"});
  EXPECT_EQ(run.out, expected);
  // Four writes for four blocks: an unanswered block is not sent again.
  EXPECT_EQ(Commands(run.requests), GoodRunCommands(4, 4));
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(image));
}

// Where the read-back ends and how much of it the backup keeps.
struct ReadBackCase {
  const char *name;
  unsigned blockSize;
  Bytes oldFlash;
  // Read requests sent, counting the erased block that ends the read.
  std::size_t readBlocks;
  // Bytes in the backup. The ending block is left out unless it is the very first: a blank device
  // gives one request and 256 bytes, three full blocks give four requests and 768 bytes.
  std::size_t kept;
  // False when the size limit ended the read, which prints no END word.
  bool endLine;
};
void PrintTo(const ReadBackCase &c, std::ostream *os) { *os << c.name; }

class ReadBack : public CliTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBack, StopsAtTheFirstErasedBlockOrTheLimit) {
  const ReadBackCase &c = GetParam();
  testbed::SimOptions options;
  options.blockSize = static_cast<int>(c.blockSize);
  StartSim(options, c.oldFlash);
  const Bytes image = Pattern(300, 8);

  const CliRun run = Flash(IntelHex(image));

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.out, GoodRunLines(net_->DeviceAddr(), image.size(), c.blockSize,
                                  c.endLine ? EndedRead(c.kept) : LimitRead(c.kept)));
  // The image of 300 bytes takes two writes in blocks of 256 and one in blocks of 1000 or 1020.
  EXPECT_EQ(Commands(run.requests), GoodRunCommands(c.readBlocks, BlocksOf(image.size(), c.blockSize)));
  Bytes flash = c.oldFlash;
  // Fills the flash up to its full size, so that Prefix() has enough bytes even for the blank
  // device, whose oldFlash is empty.
  flash.resize(0xE000, 0xFF);
  EXPECT_EQ(run.backupText, IntelHex(Prefix(flash, c.kept)));
}

// Works on its own copy. The range from + n must lie within bytes.
Bytes WithErasedBlock(Bytes bytes, std::size_t from, std::size_t n) {
  std::fill_n(bytes.begin() + static_cast<long>(from), n, 0xFF);
  return bytes;
}

// A block is read only if it fits whole into 0xE000 = 57344 bytes: 57 * 1000 = 57000 fits and
// 58000 does not, 56 * 1020 = 57120 fits and 58140 does not. In the case with an erased block
// inside, the data after that block is not in the backup.
INSTANTIATE_TEST_SUITE_P(
    Cli, ReadBack,
    ::testing::Values(
        // The first block is erased: it is the whole backup.
        ReadBackCase{"ErasedDevice", 256, {}, 1, 256, true},
        ReadBackCase{"ThreeBlocksThenErased", 256, Pattern(768, 1), 4, 768, true},
        ReadBackCase{"ErasedBlockInsideEndsIt", 256, WithErasedBlock(Pattern(1024, 2), 256, 256), 2, 256,
                     true},
        // A full flash: 57 blocks of 1000 (57000 bytes), no closing text.
        ReadBackCase{"LimitAt1000", 1000, Pattern(0xE000, 3), 57, 57000, false},
        ReadBackCase{"LimitAt1020", 1020, Pattern(0xE000, 3), 56, 57120, false}),
    [](const ::testing::TestParamInfo<ReadBackCase> &info) { return info.param.name; });

// Datagrams that are no reply neither end nor shorten a wait.
struct StrayCase {
  const char *name;
  std::vector<std::string> faults;
};
void PrintTo(const StrayCase &c, std::ostream *os) { *os << c.name; }

class StrayDatagrams : public CliTest, public ::testing::WithParamInterface<StrayCase> {};

// The expected lines are those of an undisturbed run, without extra progress marks or failed
// steps.
TEST_P(StrayDatagrams, AreIgnored) {
  testbed::SimOptions options;
  options.foreign = true;
  options.faults = GetParam().faults;
  StartSim(options, OldFirmware(256));
  const Bytes image = Pattern(1000, 9);

  const CliRun run = Flash(IntelHex(image));

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.out, GoodRunLines(net_->DeviceAddr(), image.size(), 256, EndedRead(768)));
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(image));
}

// The star applies the fault to every request, so each step of the run has to pass over a stray
// datagram.
INSTANTIATE_TEST_SUITE_P(
    Cli, StrayDatagrams,
    ::testing::Values(
        // A wrong answer from another host before every reply.
        StrayCase{"ForeignBeforeEveryReply", {"foreign:*:00"}},
        StrayCase{"EmptyBeforeEveryReply", {"empty:*"}}),
    [](const ::testing::TestParamInfo<StrayCase> &info) { return info.param.name; });

// Had a stray datagram ended a wait, the step would have failed; had it shortened one, the late
// reply could have been missed.
TEST_F(CliTest, StrayDatagramsDoNotShortenAWait) {
  testbed::SimOptions options;
  options.foreign = true;
  // Replies late by 300 ms (one mark) and 800 ms (two marks), each with a
  // stray datagram ahead of it.
  options.faults = {"foreign:Q:59", "late:Q:300", "empty:P", "late:P:800"};
  StartSim(options, OldFirmware(256));
  const Bytes image = Pattern(1000, 9);

  const CliRun run = Flash(IntelHex(image));

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  ASSERT_GE(run.out.size(), 8u) << run.result.out;
  // Two dots belong to the step text and one is the mark for the 300 ms delay. The line after it
  // has two marks for 800 ms, hence four dots.
  EXPECT_EQ(run.out[6], std::string("Look PELK boot loader...") + kFound);
  EXPECT_EQ(run.out[7], std::string("Entering programming mode....") + kOk);
}

}  // namespace
}  // namespace pelk::e2e
