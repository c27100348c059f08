/*
 * Sets up simulated devices, runs pelk against them and collects what the run left behind. A test
 * starts the namespace pair and simulator, runs pelk in the host namespace, then reads flash,
 * which stops the simulator. Runs that need live devices therefore come before the first flash
 * read. Environment variables can replace the program or put a runner in front of it.
 */
#include "pelk_harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace pelk::e2e {
namespace {

// A variable that is set but empty counts as unset.
std::string FromEnvironment(const char *name, const std::string &otherwise) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

std::vector<std::string> BackupsIn(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *entry = readdir(d)) {
      const std::string name = entry->d_name;
      // The length test comes before substr because size() - 5 would wrap for a short name: "fw-"
      // has 3 characters, and substr would throw. A folder that cannot be opened yields an empty
      // list.
      if (name.rfind("fw-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".back") {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string PelkProgram() { return FromEnvironment("PELK_PROGRAM", PELK_PROGRAM_BUILT); }

Bytes HexBytes(const std::string &path) {
  Bytes bytes;
  std::string error;
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; the
  // caller goes on after a failed read.
  EXPECT_TRUE(sim::ReadHexFile(path, &bytes, &error)) << path << ": " << error;
  return bytes;
}

void PelkTest::SetUp() {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  if (access(PelkProgram().c_str(), R_OK) != 0) GTEST_SKIP() << PelkProgram() << " is not built";
  ASSERT_FALSE(work_.Path().empty());
}

void PelkTest::StartDevices(int n, testbed::SimOptions options, const Bytes &oldFlash) {
  StartDevicesWith(options, std::vector<Bytes>(static_cast<std::size_t>(n), oldFlash));
}

// The number of images sets the number of devices, overriding options.devices, and initialHex is
// dropped in favour of the per-device files. Those files have to be in place before Start().
void PelkTest::StartDevicesWith(testbed::SimOptions options, const std::vector<Bytes> &flashes) {
  const int n = static_cast<int>(flashes.size());
  net_ = std::make_unique<testbed::NetnsPair>(n);
  ASSERT_TRUE(net_->Ok()) << net_->Error();
  options.devices = n;
  options.initialHex.clear();
  sim_ = std::make_unique<testbed::SimDevice>(*net_, options);
  for (int i = 0; i < n; ++i) {
    if (flashes[i].empty()) continue;
    ASSERT_TRUE(testbed::WriteFile(sim_->FlashFile(i), IntelHex(flashes[i])));
  }
  ASSERT_TRUE(sim_->Start()) << sim_->Error();
}

std::vector<std::string> PelkTest::Addrs() const {
  std::vector<std::string> addrs;
  for (int i = 0; i < sim_->DeviceCount(); ++i) addrs.push_back(sim_->Addr(i));
  return addrs;
}

std::string PelkTest::WriteFirmware(const Bytes &image) {
  EXPECT_TRUE(testbed::WriteFile(WorkFile("fw.hex"), IntelHex(image)));
  return "fw.hex";
}

// Without a started pair the program runs with an empty namespace name, as the help test does.
// Output that is not JSON gives a discarded report, for which is_array() is false, and no
// exception.
PelkRun PelkTest::RunPelk(const std::vector<std::string> &args, const std::string &backupDir) {
  // Far above the longest run (a silent device's boot deadline), yet it ends a hang.
  constexpr int kTimeoutMs = 120000;
  std::vector<std::string> argv;
  const std::string runner = FromEnvironment("PELK_RUNNER", "");
  if (!runner.empty()) argv.push_back(runner);
  argv.push_back(PelkProgram());
  argv.insert(argv.end(), args.begin(), args.end());
  testbed::Process process(argv, {net_ ? net_->HostNs() : std::string(), work_.Path(), {}});
  PelkRun run;
  run.result = process.Run(kTimeoutMs);
  EXPECT_FALSE(run.result.timedOut) << run.result.Describe();
  run.out = testbed::SplitLines(run.result.out);
  run.report = nlohmann::json::parse(run.result.out, nullptr, false);
  run.backups = BackupsIn(backupDir == "." ? work_.Path() : WorkFile(backupDir));
  return run;
}

// The first call stops the simulator and later ones reuse the saved files, so a test can loop over
// its devices.
Bytes PelkTest::FlashOf(int i) {
  if (!simStopped_) {
    sim_->Stop();
    simStopped_ = true;
  }
  Bytes flash = sim_->Flash(i);
  EXPECT_FALSE(flash.empty()) << sim_->Error();
  return flash;
}

}  // namespace pelk::e2e
