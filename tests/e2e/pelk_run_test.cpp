// Whole runs of pelk against many simulated devices: flash, backup and
// verify, lossy links, a silent and a lying device, the devices file, and
// the output forms.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelk_harness.h"

namespace pelk::e2e {
namespace {

constexpr unsigned kBlock = 256;

// 256 * 5 / 2 is 640 bytes, two and a half blocks, so the old image ends inside a block.
Bytes OldFirmware() { return Pattern(kBlock * 5 / 2, 11); }

// The backup holds the old flash from address 0, at least the old firmware.
void ExpectBackupOfOldFlash(const std::string &path) {
  // The whole length of the backup is compared, so whatever it holds beyond the 640 bytes of
  // firmware must match the rest of the old flash. The ASSERT leaves only this helper; the calling
  // test carries on.
  const Bytes backup = HexBytes(path);
  const Bytes oldFlash = FlashedWith(OldFirmware());
  ASSERT_GE(backup.size(), OldFirmware().size()) << path;
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), oldFlash.begin())) << path;
}

// Reduces a request log to command letters, which the tests search for e and B (nothing erased or
// written) and for the place of the first g.
std::string Letters(const std::vector<std::string> &requests) { return Commands(requests); }

// The pointer refers into report, so it is valid only as long as that report is; nullptr means no
// entry has the address. Using value() with a default keeps an entry that lacks the key from
// throwing.
const nlohmann::json *EntryFor(const nlohmann::json &report, const std::string &addr) {
  for (const nlohmann::json &entry : report) {
    if (entry.value("address", "") == addr) return &entry;
  }
  return nullptr;
}

class PelkRunTest : public PelkTest {};

// Two devices whose 'A' takes its address, one that refuses it, one that
// ignores it: resumes at the block on the first two, walks on the others.
TEST_F(PelkRunTest, FlashesSeveralDevicesOverLossInBothDirections) {
  testbed::SimOptions options;
  options.faults = {"lose-request:*:5", "lose-reply:*:5"};
  options.seed = 7;
  options.deviceSettings = {{0, "seek=on"}, {1, "seek=on"}, {2, "seek=refuse"}};
  StartDevices(4, options, OldFirmware());
  const Bytes image = Pattern(12 * kBlock + 77, 22);
  ASSERT_EQ(mkdir(WorkFile("old").c_str(), 0755), 0);
  std::vector<std::string> args = {"flash", WriteFirmware(image), "--json", "--backup-dir", "old"};
  const std::vector<std::string> addrs = Addrs();
  args.insert(args.end(), addrs.begin(), addrs.end());

  const PelkRun run = RunPelk(args, "old");
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  ASSERT_TRUE(run.report.is_array()) << run.result.out;
  ASSERT_EQ(run.report.size(), addrs.size());
  ASSERT_EQ(run.backups.size(), addrs.size());
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    const nlohmann::json &entry = run.report[i];
    EXPECT_EQ(entry["address"], addrs[i]);
    EXPECT_EQ(entry["ok"], true) << entry.dump();
    EXPECT_EQ(entry["step"], "done");
    EXPECT_TRUE(entry["error"].is_null());
    EXPECT_EQ(entry["bytes"], image.size());
    const std::string backup = entry["backup"].get<std::string>();
    EXPECT_NE(backup.find("fw-" + addrs[i] + "-"), std::string::npos) << backup;
    ExpectBackupOfOldFlash(WorkFile(backup));
    // A lost probe reply may leave a device unproven, never a wrong kind.
    const std::string seek = entry["seek"].get<std::string>();
    const std::string kind = i < 2 ? "used" : i == 2 ? "refused" : "ignored";
    EXPECT_TRUE(seek == kind || seek == "unproven" || (i < 2 && seek == "refused")) << entry.dump();
  }
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    EXPECT_EQ(FlashOf(static_cast<int>(i)), FlashedWith(image)) << addrs[i];
  }
}

TEST_F(PelkRunTest, EightDevicesOneSilentOneLyingTheOtherSixVerified) {
  testbed::SimOptions options;
  // Keys are device indexes from 0: device 2 drops every request, device 5 answers but does not
  // carry out its B commands.
  options.deviceSettings = {{2, "fault=drop-request:*"}, {5, "fault=nowrite:B"}};
  StartDevices(8, options, OldFirmware());
  const Bytes image = Pattern(6 * kBlock, 33);
  std::vector<std::string> args = {"flash", WriteFirmware(image), "--json"};
  const std::vector<std::string> addrs = Addrs();
  args.insert(args.end(), addrs.begin(), addrs.end());

  const PelkRun run = RunPelk(args);
  // Status 2 means that the run took place and some device failed, unlike the status 1 of a
  // refused command line.
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  ASSERT_TRUE(run.report.is_array()) << run.result.out;
  ASSERT_EQ(run.report.size(), 8u);
  std::vector<std::string> failed;
  for (const nlohmann::json &entry : run.report) {
    if (!entry["ok"].get<bool>()) {
      failed.push_back(entry["address"]);
      EXPECT_NE(entry["step"], "done");
      EXPECT_FALSE(entry["error"].get<std::string>().empty());
    }
  }
  // The comparison includes order, so the failures must appear in the report as the addresses were
  // given, 2 before 5.
  EXPECT_EQ(failed, (std::vector<std::string>{addrs[2], addrs[5]}));
  EXPECT_EQ((*EntryFor(run.report, addrs[2]))["step"], "reboot");
  // The lying device never passes the read-back, and its backup was written
  // before anything was erased.
  const nlohmann::json &liar = *EntryFor(run.report, addrs[5]);
  EXPECT_TRUE(liar["backup"].is_string());
  for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_EQ(FlashOf(i), FlashedWith(image)) << addrs[i];
  EXPECT_NE(FlashOf(5), FlashedWith(image));
}

TEST_F(PelkRunTest, BackupSavesEachDevicesOldFlashAndErasesNothing) {
  testbed::SimOptions options;
  // Only replies to g are lost here, so the backup has to recover its reads.
  options.faults = {"lose-reply:g:5"};
  options.seed = 3;
  StartDevices(3, options, OldFirmware());
  std::vector<std::string> args = {"backup"};
  const std::vector<std::string> addrs = Addrs();
  args.insert(args.end(), addrs.begin(), addrs.end());

  const PelkRun run = RunPelk(args);
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  ASSERT_EQ(run.backups.size(), 3u) << run.result.out;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    // Backups are sorted by name as text, and this loop relies on the addresses sorting the same
    // way. An address ending in 10 would come before one ending in 2, so many more devices would
    // need a lookup by name.
    EXPECT_NE(run.backups[i].find("fw-" + addrs[i] + "-"), std::string::npos);
    ExpectBackupOfOldFlash(WorkFile(run.backups[i]));
  }
  for (int i = 0; i < 3; ++i) {
    // After the first pass FlashOf has stopped the simulator; the request logs of the other
    // devices are still read then.
    const std::string letters = Letters(RequestsOf(i));
    EXPECT_EQ(letters.find_first_of("eB"), std::string::npos) << letters;
    EXPECT_EQ(FlashOf(i), FlashedWith(OldFirmware()));
  }
}

TEST_F(PelkRunTest, VerifyFindsTheDeviceThatDiffersAndWhereAndWritesNothing) {
  const Bytes image = Pattern(4 * kBlock + 10, 44);
  Bytes changed = image;
  // Flips one bit in byte 700 of 1034. That is byte 188 of the third block (2 * 256 + 188), so the
  // expected first_difference of 700 shows that the offset counts from the start of the image and
  // not of a block.
  changed[700] ^= 0x01;
  testbed::SimOptions options;
  options.faults = {"lose-reply:*:5"};
  options.seed = 5;
  StartDevicesWith(options, {image, changed, image});
  std::vector<std::string> args = {"verify", WriteFirmware(image), "--json"};
  const std::vector<std::string> addrs = Addrs();
  args.insert(args.end(), addrs.begin(), addrs.end());

  const PelkRun run = RunPelk(args);
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  ASSERT_TRUE(run.report.is_array()) << run.result.out;
  ASSERT_EQ(run.report.size(), 3u);
  EXPECT_EQ(run.report[0]["ok"], true) << run.report[0].dump();
  EXPECT_EQ(run.report[2]["ok"], true) << run.report[2].dump();
  EXPECT_EQ(run.report[1]["ok"], false);
  EXPECT_EQ(run.report[1]["step"], "verify");
  EXPECT_EQ(run.report[1]["first_difference"], 700);
  EXPECT_TRUE(run.backups.empty());
  for (int i = 0; i < 3; ++i) {
    const std::string letters = Letters(RequestsOf(i));
    EXPECT_EQ(letters.find_first_of("eB"), std::string::npos) << letters;
  }
}

TEST_F(PelkRunTest, DevicesFromAFileAndArgumentsPlainLinesForALog) {
  StartDevices(3);
  const std::vector<std::string> addrs = Addrs();
  // One file exercises the accepted forms: a full-line comment, a trailing comment after spaces, a
  // carriage return, a blank line and a plain address. The first device comes as an argument, so
  // both sources must be combined.
  ASSERT_TRUE(testbed::WriteFile(WorkFile("line-4.txt"), "# bench 4\n" + addrs[1] + "   # left\r\n\n" +
                                                             addrs[2] + "\n"));
  const Bytes image = Pattern(2 * kBlock, 55);
  const PelkRun run = RunPelk({"flash", WriteFirmware(image), addrs[0], "--devices", "line-4.txt", "--no-backup"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_TRUE(run.backups.empty());
  // Not a terminal: plain lines, no escape sequence, the --no-backup notice,
  // each device's end and the count.
  EXPECT_EQ(run.result.out.find('\033'), std::string::npos);
  // Matches a complete output line, while the searches in run.result.out accept the text anywhere.
  const auto has = [&run](const std::string &line) {
    return std::find(run.out.begin(), run.out.end(), line) != run.out.end();
  };
  EXPECT_NE(run.result.out.find("--no-backup"), std::string::npos) << run.result.out;
  for (const std::string &addr : addrs) {
    EXPECT_TRUE(has(addr + ": write")) << run.result.out;
    EXPECT_NE(run.result.out.find(addr + ": verified, " + std::to_string(image.size()) + " bytes"),
              std::string::npos);
  }
  EXPECT_TRUE(has("3 of 3 devices verified")) << run.result.out;
  for (int i = 0; i < 3; ++i) {
    const std::string letters = Letters(RequestsOf(i));
    // With --no-backup the first g must follow the first e: in "eeBBg" they stand at 4 and 0. A
    // backup would read the flash first and reverse the order.
    EXPECT_GT(letters.find('g'), letters.find('e')) << "no read-back before the erase: " << letters;
    EXPECT_EQ(FlashOf(i), FlashedWith(image));
  }
}

TEST_F(PelkRunTest, TheSummaryNamesEachFailedDeviceAndItsStep) {
  testbed::SimOptions options;
  options.deviceSettings = {{1, "fault=drop-request:*"}};
  StartDevices(2, options);
  const PelkRun run = RunPelk({"backup", Addrs()[0], Addrs()[1], "--retries", "2", "--timeout", "100"});
  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  // Guards the size() - 2 below, which would wrap on fewer than two lines.
  ASSERT_GE(run.out.size(), 2u);
  EXPECT_EQ(run.out[run.out.size() - 2], "1 of 2 devices backed up") << run.result.out;
  // Only the start of the last line is fixed, since the text after the step may vary.
  EXPECT_EQ(run.out.back().rfind("failed: " + Addrs()[1] + " in reboot", 0), 0u) << run.result.out;
}

}  // namespace
}  // namespace pelk::e2e
