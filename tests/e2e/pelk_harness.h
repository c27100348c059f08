// Runs the real pelk in the host namespace of a test bed pair against a
// many-device pelk-sim in the device namespace, and gathers what a test
// checks: status, output, the JSON report, the backups, each device's
// requests and flash.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "testbed.h"

namespace pelk::e2e {

struct PelkRun {
  testbed::ProcessResult result;
  std::vector<std::string> out;  // stdout lines
  nlohmann::json report;         // stdout parsed, when it is JSON
  std::vector<std::string> backups;  // fw-*.back files in the backup folder, sorted
};

class PelkTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A pair with n device addresses and one pelk-sim serving all of them,
  // each device's flash starting as oldFlash (empty: erased)...
  void StartDevices(int n, testbed::SimOptions options = {}, const Bytes &oldFlash = {});
  // ...or device i's as flashes[i].
  void StartDevicesWith(testbed::SimOptions options, const std::vector<Bytes> &flashes);
  std::vector<std::string> Addrs() const;
  // pelk with these arguments, in the host ns and the working dir.
  PelkRun RunPelk(const std::vector<std::string> &args, const std::string &backupDir = ".");
  // Writes fw.hex into the working dir; returns its name.
  std::string WriteFirmware(const Bytes &image);
  // Stops pelk-sim (every device saves its flash), then device i's flash.
  Bytes FlashOf(int i);
  std::vector<std::string> RequestsOf(int i) const { return sim_->RequestLog(i); }
  std::string WorkFile(const std::string &name) const { return work_.File(name); }

  std::unique_ptr<testbed::NetnsPair> net_;
  std::unique_ptr<testbed::SimDevice> sim_;
  testbed::TempDir work_{"pelk-work"};

 private:
  bool simStopped_ = false;
};

// The pelk under test: PELK_PROGRAM from the environment, else the one built
// beside the tests; PELK_RUNNER, when set, runs it (windows/wine-run.sh).
std::string PelkProgram();

// The bytes of an Intel HEX text (the backups pelk writes).
Bytes HexBytes(const std::string &path);

}  // namespace pelk::e2e
