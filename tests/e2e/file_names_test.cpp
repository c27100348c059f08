// File names and file bytes that must not depend on the platform the
// program runs on: a firmware path in Cyrillic letters, and the backup's
// bytes (CR LF line ends) beside the Linux program's backup of the same flash.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

TEST_F(CliTest, FirmwarePathInCyrillicLettersOpens) {
  StartSim({}, Pattern(600, 1));
  const std::string dir = "папка";
  const std::string file = dir + "/прошивка.hex";
  ASSERT_EQ(mkdir(WorkFile(dir).c_str(), 0755), 0);
  const Bytes image = Pattern(1000, 2);
  ASSERT_TRUE(testbed::WriteFile(WorkFile(file), IntelHex(image)));

  const CliRun run = RunCli({file, net_->DeviceAddr()});

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  ASSERT_GE(run.out.size(), 4u);
  EXPECT_EQ(run.out[0], "argv[1] " + file);
  EXPECT_EQ(run.out[3], "File loaded 1000 bytes");
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(image));
}

TEST_F(CliTest, BackupBytesMatchTheLinuxProgramsBackup) {
  const Bytes old = Pattern(0x2000, 3);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 4))));

  StartSim({}, old);
  const CliRun onLinux = Run({PELK_FLASHER_CLI, "fw.hex", net_->DeviceAddr()});
  ASSERT_EQ(onLinux.backups.size(), 1u) << onLinux.result.Describe();
  ASSERT_EQ(unlink(WorkFile(onLinux.backups.front()).c_str()), 0);
  StopSimAndReadFlash();

  StartSim({}, old);
  const CliRun underTest = RunCli({"fw.hex", net_->DeviceAddr()});
  ASSERT_EQ(underTest.backups.size(), 1u) << underTest.result.Describe();

  EXPECT_EQ(underTest.backupText, onLinux.backupText);
  EXPECT_EQ(underTest.backupText, IntelHex(old));
}

}  // namespace
}  // namespace pelk::e2e
