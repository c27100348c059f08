// Runs the real flasher-cli in the host namespace of a test bed pair against
// pelk-sim in the device namespace, and gathers what a test checks: output,
// exit status, the requests the device saw, its flash and the backup file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed.h"

namespace pelk::e2e {

using Bytes = std::vector<unsigned char>;

// The console's coloured outcome texts.
extern const char kOk[];
extern const char kFailed[];
extern const char kFound[];
extern const char kEnd[];
extern const char kMark[];  // the three progress marks of a wait with no reply

// Intel HEX text of bytes from address 0: 16-byte data records, upper-case,
// CR LF, one end record. Written here independently of the link library so
// that it can serve as the expected backup text.
std::string IntelHex(const Bytes &bytes);

// n bytes of a seeded pattern with no erased (0xFF) byte in them.
Bytes Pattern(std::size_t n, unsigned seed);

// The flash after a run: bytes [0, image.size()) hold the image and every
// byte after it is erased, up to flashSize.
Bytes FlashedWith(const Bytes &image, std::size_t flashSize = 0xE000);

struct CliRun {
  testbed::ProcessResult result;
  std::vector<std::string> out;  // stdout lines
  std::vector<std::string> requests;
  std::vector<std::string> backups;  // names of fw-*.back files in the working dir
  std::string backupText;            // the first one's content
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts pelk-sim with these options (its flash starts with oldFlash).
  void StartSim(testbed::SimOptions options, const Bytes &oldFlash = {});
  // Writes fw.hex into the working dir and runs flasher-cli on it and the
  // device address.
  CliRun Flash(const std::string &hexText);
  // flasher-cli with these arguments, in the host ns and the working dir;
  // env entries ("NAME=value") are added to the environment.
  CliRun RunCli(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
  // Any command line in the host ns and the working dir.
  CliRun Run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
  // The working dir's file names, sorted.
  std::vector<std::string> WorkFiles() const;
  // Stops pelk-sim (it saves its flash) and returns the flash.
  Bytes StopSimAndReadFlash();

  std::string WorkFile(const std::string &name) const { return work_.File(name); }

  std::unique_ptr<testbed::NetnsPair> net_;
  std::unique_ptr<testbed::SimDevice> sim_;
  testbed::TempDir work_{"pelk-cli-work"};
};

// The flasher-cli under test: PELK_CLI_PROGRAM from the environment, else
// the one built beside the tests. PELK_CLI_RUNNER, when set, is a program
// that runs it (windows/wine-run.sh for flasher-cli.exe).
std::string CliProgram();
// The words that start the program at path: the runner first, if any.
std::vector<std::string> CliCommand(const std::string &path = CliProgram());
// The name the program sees as its argv[0] when started by CliCommand():
// PELK_CLI_ARGV0 when set (Wine shows a Windows path), else the path.
std::string CliInvocationName();

// The command letters of the request log, in order ("QPbAgg...").
std::string Commands(const std::vector<std::string> &requests);

}  // namespace pelk::e2e
