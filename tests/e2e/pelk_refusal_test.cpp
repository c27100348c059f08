// pelk refuses bad command lines, devices and files before it sends
// anything: status 1, the reason on standard error, no request at a device.
#include <unistd.h>

#include <string>
#include <vector>

#include "pelk_harness.h"

namespace pelk::e2e {
namespace {

struct Refusal {
  std::vector<std::string> args;  // "DEV" stands for the device's address
  const char *said;               // part of the text on standard error
};

class PelkRefusalTest : public PelkTest {};

TEST_F(PelkRefusalTest, NothingIsSentWhenTheCommandLineOrAFileIsWrong) {
  StartDevices(1);
  const std::string dev = Addrs()[0];
  const Bytes image = Pattern(300, 66);
  WriteFirmware(image);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("bad.hex"), ":10000000ZZ\n:00000001FF\n"));
  ASSERT_TRUE(testbed::WriteFile(WorkFile("devices.txt"), dev + "\n198.18.0\n"));
  const Refusal cases[] = {
      {{"flash", "fw.hex", "DEV", "DEV"}, "twice"},
      {{"flash", "fw.hex", "DEV", "198.018.0.1"}, "dotted-quad"},
      {{"flash", "fw.hex", "DEV", "localhost"}, "dotted-quad"},
      {{"flash", "missing.hex", "DEV"}, "Cannot open file: missing.hex"},
      {{"flash", "bad.hex", "DEV"}, "intel HEX format error in line 1"},
      {{"verify", "bad.hex", "DEV"}, "intel HEX format error in line 1"},
      {{"flash", "fw.hex", "--devices", "devices.txt"}, "devices.txt line 2"},
      {{"backup", "--devices", "nowhere.txt"}, "nowhere.txt"},
      {{"backup", "DEV", "--backup-dir", "no-such-folder"}, "no-such-folder"},
      {{"flash", "fw.hex", "DEV", "--retries", "-1"}, "retries"},
      {{"flash", "fw.hex", "DEV", "--speed", "9"}, "--speed"},
      {{"flash", "fw.hex"}, "no device"},
      {{"format", "DEV"}, "format"},
  };
  for (const Refusal &refusal : cases) {
    std::vector<std::string> args = refusal.args;
    for (std::string &arg : args) {
      if (arg == "DEV") arg = dev;
    }
    const PelkRun run = RunPelk(args);
    EXPECT_EQ(run.result.exitStatus, 1) << refusal.said << "\n" << run.result.Describe();
    EXPECT_NE(run.result.err.find(refusal.said), std::string::npos) << run.result.err;
    EXPECT_TRUE(run.backups.empty());
  }
  EXPECT_TRUE(RequestsOf(0).empty()) << RequestsOf(0).front();
}

TEST_F(PelkRefusalTest, APortAlreadyTakenEndsWithStatusOne) {
  StartDevices(1);
  const int taken = testbed::OpenUdpSocketIn(net_->HostNs(), "", 3000);
  ASSERT_GE(taken, 0);
  const PelkRun run = RunPelk({"backup", Addrs()[0]});
  close(taken);
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.Describe();
  EXPECT_NE(run.result.err.find("bind failed"), std::string::npos) << run.result.err;
  EXPECT_TRUE(RequestsOf(0).empty());
}

TEST_F(PelkRefusalTest, HelpAndVersionEndWithStatusZero) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help"}, {"flash", "--help"}, {"backup", "--help"}, {"verify", "--help"},
        {"--version"}}) {
    const PelkRun run = RunPelk(args);
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
    EXPECT_FALSE(run.result.out.empty());
  }
}

}  // namespace
}  // namespace pelk::e2e
