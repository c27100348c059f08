// The outcome words of a run with and without NO_COLOR: coloured as always
// while the variable is unset or empty, the bare words byte for byte the
// same otherwise once it holds any text.
#include <string>
#include <vector>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

struct Words {
  std::string ok, failed, found, end;
};
const Words kColoured = {kOk, kFailed, kFound, kEnd};
const Words kBare = {"OK", "Faild", "Found", "END"};

// Every outcome word in one run: the erase gets two bytes in reply.
std::string RunText(const std::string &addr, const Words &w) {
  return "argv[1] fw.hex\n"
         "argv[2] " + addr + "\n"
         "Set ip: " + addr + "\n"
         "File loaded 1000 bytes\n"
         "Work with: " + addr + "\n"
         "Send reboot...OK\n"
         "Look PELK boot loader.." + w.found + "\n"
         "Entering programming mode.." + w.ok + "\n"
         "Query flash block size.." + w.ok + " BlockSize: 256\n"
         "Set address to start..." + w.ok + "\n"
         "Get flash block" + w.end + "\n"
         "Read from flash 768 bytes\n"
         "Call flash erase" + w.failed + "Len: 2\n"
         "Set address to start..." + w.ok + "\n"
         "Reboot PELK..." + w.ok + "\n";
}

struct ColourCase {
  const char *name;
  std::vector<std::string> env;
  const Words *words;
};
void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class NoColor : public CliTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(NoColor, DecidesTheOutcomeWordsAlone) {
  const ColourCase &c = GetParam();
  testbed::SimOptions options;
  options.faults = {"reply:e:0D0D"};
  StartSim(options, Pattern(640, 11));
  ASSERT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(Pattern(1000, 12))));

  const CliRun run = RunCli({"fw.hex", net_->DeviceAddr()}, c.env);

  EXPECT_EQ(run.result.exitStatus, 2) << run.result.Describe();
  EXPECT_EQ(run.result.out, RunText(net_->DeviceAddr(), *c.words));
  EXPECT_EQ(run.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, NoColor,
    ::testing::Values(ColourCase{"Unset", {}, &kColoured},
                      ColourCase{"Empty", {"NO_COLOR="}, &kColoured},
                      ColourCase{"One", {"NO_COLOR=1"}, &kBare},
                      // Any text counts, "0" included.
                      ColourCase{"Zero", {"NO_COLOR=0"}, &kBare}),
    [](const ::testing::TestParamInfo<ColourCase> &info) { return info.param.name; });

}  // namespace
}  // namespace pelk::e2e
