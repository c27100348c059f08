// Firmware files made by other tools, and the bundled sample, flashed byte
// for byte.
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace pelk::e2e {
namespace {

// One external converter and the arguments that turn blob.bin into tool.hex.
struct ToolCase {
  const char *name;
  std::string tool;                // empty: not installed
  std::vector<std::string> argv;   // "blob.bin" in, "tool.hex" out
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

class MadeByTool : public CliTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(MadeByTool, IsFlashedByteForByte) {
  const ToolCase &c = GetParam();
  // A converter absent from the build machine skips its case and does not fail the suite.
  if (c.tool.empty()) GTEST_SKIP() << c.name << " is not installed";
  const Bytes blob = Pattern(3000, 13);
  ASSERT_TRUE(testbed::WriteFile(WorkFile("blob.bin"), std::string(blob.begin(), blob.end())));
  std::vector<std::string> argv = {c.tool};
  argv.insert(argv.end(), c.argv.begin(), c.argv.end());
  // The tool runs in the working folder, so the relative names in its arguments meet the files
  // written and read here.
  testbed::Process tool(argv, {"", work_.Path(), {}});
  const testbed::ProcessResult made = tool.Run(20000);
  ASSERT_EQ(made.exitStatus, 0) << made.Describe();
  std::string hex;
  ASSERT_TRUE(testbed::ReadFile(WorkFile("tool.hex"), &hex));
  StartSim({});

  const CliRun run = RunCli({"tool.hex", net_->DeviceAddr()});

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.out[3], "File loaded 3000 bytes");
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(blob));
}

// Two address bytes reach 65535, enough for the 3000 bytes of the blob. The lambda supplies the
// last part of the test name, as in Cli/MadeByTool.IsFlashedByteForByte/Objcopy, so each name may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, MadeByTool,
    ::testing::Values(
        ToolCase{"Objcopy", PELK_OBJCOPY, {"-I", "binary", "-O", "ihex", "blob.bin", "tool.hex"}},
        ToolCase{"SrecCat", PELK_SREC_CAT,
                 {"blob.bin", "-binary", "-o", "tool.hex", "-intel", "-address-length=2"}}),
    [](const ::testing::TestParamInfo<ToolCase> &info) { return info.param.name; });

// Compares the generator's standard output with the committed file as text, so changing either one
// alone fails the test.
TEST(SampleFirmware, IsWhatItsGeneratorWrites) {
  testbed::TempDir dir;
  testbed::Process generator({PELK_MAKE_SAMPLE}, {"", dir.Path(), {}});
  const testbed::ProcessResult made = generator.Run(10000);
  ASSERT_EQ(made.exitStatus, 0) << made.Describe();
  std::string committed;
  ASSERT_TRUE(testbed::ReadFile(PELK_SAMPLE_HEX, &committed));
  EXPECT_EQ(made.out, committed);
}

TEST_F(CliTest, SampleFirmwareIsFlashed) {
  Bytes sample;
  std::string error;
  // The expected size and flash come from the sample itself, so regenerating it with another
  // length needs no edit here.
  ASSERT_TRUE(sim::ReadHexFile(PELK_SAMPLE_HEX, &sample, &error)) << error;
  ASSERT_FALSE(sample.empty());
  StartSim({});

  const CliRun run = RunCli({PELK_SAMPLE_HEX, net_->DeviceAddr()});

  EXPECT_EQ(run.result.exitStatus, 0) << run.result.Describe();
  EXPECT_EQ(run.out[3], "File loaded " + std::to_string(sample.size()) + " bytes");
  EXPECT_EQ(StopSimAndReadFlash(), FlashedWith(sample));
}

}  // namespace
}  // namespace pelk::e2e
