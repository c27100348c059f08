// Runs that end before the erase with status 1: the device keeps its firmware.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

const char kBackupRefused[] = "Cannot open file: fw-[0-9]{4}(-[0-9]{2}){5}\\.back\n";

// The backup cannot be made complete: no erase, no write, status 1.
void ExpectEndedAtTheBackup(const CliRun &run, const std::string &readBackCount) {
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.Describe();
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), readBackCount);
  EXPECT_THAT(run.result.err, ::testing::MatchesRegex(kBackupRefused));
  EXPECT_EQ(Commands(run.requests).find_first_of("eB"), std::string::npos)
      << Commands(run.requests);
}

TEST_F(CliTest, UnwritableDirectoryEndsTheRunBeforeTheErase) {
  const Bytes old = Pattern(600, 1);
  StartSim({}, old);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 2))));
  // Root may write anywhere, so the run drops to an ordinary user in a
  // directory it can read but not write. The program is copied there, since
  // the build tree may lie where that user cannot go.
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  std::string program;
  ASSERT_TRUE(testbed::ReadFile(CliProgram(), &program));
  const std::string copy = CliProgram().substr(CliProgram().find_last_of('/') + 1);
  ASSERT_TRUE(testbed::WriteFile(WorkFile(copy), program));
  ASSERT_EQ(chmod(WorkFile(copy).c_str(), 0755), 0);
  ASSERT_EQ(chmod(WorkFile("fw.hex").c_str(), 0644), 0);
  ASSERT_EQ(chmod(work_.Path().c_str(), 0555), 0);
  std::vector<std::string> probe = asNobody;
  probe.insert(probe.end(), {"sh", "-c", "test -r fw.hex && test -x " + copy});
  if (Run(probe).result.exitStatus != 0) {
    GTEST_SKIP() << "user 65534 cannot reach " << work_.Path();
  }

  std::vector<std::string> argv = asNobody;
  for (const std::string &word : CliCommand("./" + copy)) argv.push_back(word);
  argv.insert(argv.end(), {"fw.hex", net_->DeviceAddr()});
  const CliRun run = Run(argv);

  ExpectEndedAtTheBackup(run, "Read from flash 768 bytes");
  EXPECT_TRUE(run.backups.empty());
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(old));
}

TEST_F(CliTest, FullDiskEndsTheRunBeforeTheErase) {
  // A full flash makes a 161 KB backup; the directory holds 4 KiB. The
  // mount lives only in the private mount namespace of `ip netns exec`.
  const Bytes old = Pattern(0xE000, 1);
  testbed::SimOptions options;
  options.blockSize = 1020;
  StartSim(options, old);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 2))));
  ASSERT_EQ(mkdir(WorkFile("small").c_str(), 0755), 0);

  // What the full folder holds afterwards is listed beside it, outside the mount.
  std::vector<std::string> argv = {
      "sh", "-c",
      "mount -t tmpfs -o size=4k pelk-full \"$0\" && cd \"$0\" || exit 99; \"$@\"; status=$?; "
      "ls -A > \"$0.after\"; exit $status",
      WorkFile("small")};
  for (const std::string &word : CliCommand()) argv.push_back(word);
  argv.insert(argv.end(), {WorkFile("fw.hex"), net_->DeviceAddr()});
  const CliRun run = Run(argv);

  ExpectEndedAtTheBackup(run, "Get flash blockRead from flash 57120 bytes");
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(old));
  // The part written before the disk filled up is gone again.
  std::string left;
  ASSERT_TRUE(testbed::ReadFile(WorkFile("small.after"), &left));
  EXPECT_EQ(left, "");
}

TEST_F(CliTest, TakenLocalPortEndsTheRunBeforeAnythingIsSent) {
  StartSim({}, Pattern(600, 1));
  const int taken = testbed::OpenUdpSocketIn(net_->HostNs(), "", 3000);
  ASSERT_GE(taken, 0);

  const CliRun run = Flash(IntelHex(Pattern(1000, 2)));
  close(taken);

  EXPECT_EQ(run.result.exitStatus, 1) << run.result.Describe();
  EXPECT_EQ(run.out.back(), "File loaded 1000 bytes");
  EXPECT_EQ(run.result.err, "bind failed: Address already in use\n");
  EXPECT_TRUE(run.requests.empty());
}

}  // namespace
}  // namespace pelk::e2e
