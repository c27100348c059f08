// `pelk station` as a script runs it, in a bed of one fixture with one unit:
// the program itself, its exit status, its output into pipes and its log.
// Needs root and network namespaces; skips without them. PELK_STATION_PROGRAM
// and PELK_STATION_RUNNER name another program and what runs it: pelk.exe
// and windows/wine-run.sh for the Windows program's smoke test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station_bed.h"
#include "testbed.h"

namespace pelk::station {
namespace {

namespace testbed = pelk::testbed;
using bed::HexText;
using bed::Station;
using bed::TestImage;

std::string FromEnvironment(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The log file in folder (the day's); empty when there is none.
std::string LogFileIn(const std::string &folder) {
  std::error_code code;
  for (const auto &entry : std::filesystem::directory_iterator(folder, code)) {
    if (entry.path().extension() == ".jsonl") return entry.path().string();
  }
  return std::string();
}

TEST(StationConsoleBed, OnceFlashesTheUnitRecordsAPassAndStreamsTheRecordsApartFromTheView) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  const std::string program = FromEnvironment("PELK_STATION_PROGRAM", PELK_PROGRAM_BUILT);
  const std::string runner = FromEnvironment("PELK_STATION_RUNNER", "");
  if (access(program.c_str(), F_OK) != 0) GTEST_SKIP() << program << " is not built";
  testbed::UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  testbed::SimDevice sim(bed.UnitNs(0), bed.UnitAddr());
  ASSERT_TRUE(sim.Start()) << sim.Error();
  testbed::TempDir work{"pelk-station-console"};
  const std::vector<unsigned char> image = TestImage(2000, 7);
  ASSERT_TRUE(testbed::WriteFile(work.File("fw.hex"), HexText(image)));

  std::vector<std::string> argv = {program, "station", "fw.hex", "--once", "--wait", "20", "--slot",
                                   "A=" + bed.Interface(0) + "/" + bed.UnitAddr(), "--log-folder", work.File("log"),
                                   "--station", "bed", "--boot-time-limit", "5000", "--json-lines"};
  if (!runner.empty()) argv.insert(argv.begin(), runner);
  testbed::Process pelk(argv, {bed.StationNs(), work.Path(), {}});
  const testbed::ProcessResult result = pelk.Run(60000);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();

  // The log holds the unit's pass, as does the stream on standard output,
  // which carries records only.
  const std::vector<nlohmann::json> units = Station::Units(LogFileIn(work.File("log")));
  ASSERT_EQ(units.size(), 1u) << result.Describe();
  EXPECT_EQ(units[0]["result"], "pass");
  EXPECT_EQ(units[0]["slot"], "A");
  if (runner.empty()) {
    EXPECT_EQ(units[0]["mac"], bed.Mac(0));
  } else {
    // Wine offers no way to our own ARP request: presence by ICMP echo, no MAC.
    EXPECT_TRUE(units[0]["mac"].is_null());
    EXPECT_EQ(units[0]["mac_source"], "none");
  }
  std::vector<std::string> kinds;
  for (const std::string &line : testbed::SplitLines(result.out)) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << "not a record on standard output: " << line;
    kinds.push_back(record.value("kind", ""));
    if (kinds.back() == "unit") {
      EXPECT_EQ(record["seq"], units[0]["seq"]);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"station_start", "unit_start", "unit", "station_stop"}));

  // The view went to standard error as plain lines: no redraws into a pipe.
  EXPECT_EQ(result.err.find('\033'), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("station bed  image fw.hex"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("slot A: pass"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("pass 1  fail 0  skipped 0"), std::string::npos) << result.err;

  sim.Stop();
  const std::vector<unsigned char> flash = sim.Flash();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace
}  // namespace pelk::station
