// `pelk station` as a script runs it, in a bed of one fixture with one unit:
// the program itself, its exit status, its output into pipes and its log.
// Needs root and network namespaces; skips without them. PELK_STATION_PROGRAM
// and PELK_STATION_RUNNER name another program and what runs it: pelk.exe
// and windows/wine-run.sh for the Windows program's smoke test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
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

// A pipe for pelk's standard output, both ends closed on exec but the one
// handed over.
struct OutputPipe {
  int read = -1, write = -1;
  OutputPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) read = ends[0], write = ends[1];
  }
  ~OutputPipe() {
    for (int fd : {read, write}) {
      if (fd >= 0) close(fd);
    }
  }
  void Close(int *fd) {
    close(*fd);
    *fd = -1;
  }
};

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The one-slot bed and pelk station --once --json-lines with its standard
// output on a pipe; the Windows program has its own smoke test above.
class StationStreamBed : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
    if (!FromEnvironment("PELK_STATION_RUNNER", "").empty()) GTEST_SKIP() << "one smoke test under Wine";
    if (access(PELK_PROGRAM_BUILT, F_OK) != 0) GTEST_SKIP() << PELK_PROGRAM_BUILT << " is not built";
    bed_ = std::make_unique<testbed::UnitBed>(1);
    ASSERT_TRUE(bed_->Ok()) << bed_->Error();
    ASSERT_TRUE(testbed::WriteFile(work_.File("fw.hex"), HexText(image_)));
  }

  std::unique_ptr<testbed::Process> Start(int stdoutFd, const std::string &waitS) {
    auto pelk = std::make_unique<testbed::Process>(
        std::vector<std::string>{PELK_PROGRAM_BUILT, "station", "fw.hex", "--once", "--wait", waitS, "--slot",
                                 "A=" + bed_->Interface(0) + "/" + bed_->UnitAddr(), "--log-folder",
                                 work_.File("log"), "--station", "bed", "--boot-time-limit", "5000", "--json-lines"},
        testbed::ProcessOptions{bed_->StationNs(), work_.Path(), {}, stdoutFd});
    EXPECT_TRUE(pelk->Start()) << pelk->Error();
    return pelk;
  }

  std::string LogText() const {
    std::string text;
    testbed::ReadFile(LogFileIn(work_.File("log")), &text);
    return text;
  }

  std::unique_ptr<testbed::UnitBed> bed_;
  testbed::TempDir work_{"pelk-station-stream"};
  const std::vector<unsigned char> image_ = TestImage(2000, 11);
};

// A test executive that stops reading: its pipe is full before the station
// writes a byte, and it reads nothing until the unit was flashed, passed and
// recorded. The slot is not held up, and the stream it then reads is the
// log's records whole, in order.
TEST_F(StationStreamBed, AJsonLinesReaderThatStopsReadingHoldsUpNoSlot) {
  testbed::SimDevice sim(bed_->UnitNs(0), bed_->UnitAddr());
  ASSERT_TRUE(sim.Start()) << sim.Error();
  OutputPipe out;
  ASSERT_GE(out.read, 0);
  const int size = fcntl(out.write, F_SETPIPE_SZ, 4096);
  ASSERT_GT(size, 0);
  const std::string stuffing(static_cast<std::size_t>(size - 1), '#');
  ASSERT_EQ(::write(out.write, (stuffing + "\n").data(), static_cast<std::size_t>(size)), size);

  std::unique_ptr<testbed::Process> pelk = Start(out.write, "20");
  out.Close(&out.write);
  const auto before = std::chrono::steady_clock::now();
  std::vector<nlohmann::json> units;
  while (units.empty() && std::chrono::steady_clock::now() - before < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    units = Station::Units(LogFileIn(work_.File("log")));
  }
  const auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  ASSERT_EQ(units.size(), 1u) << "no unit recorded while the reader did not read";
  EXPECT_EQ(units[0]["result"], "pass");
  RecordProperty("stall_ms", static_cast<int>(stalled.count()));
  std::printf("the reader stalled %lld ms: the unit was flashed and passed meanwhile\n",
              static_cast<long long>(stalled.count()));

  const std::string streamed = ReadToEnd(out.read);
  const testbed::ProcessResult result = pelk->Wait(20000);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  ASSERT_GE(streamed.size(), stuffing.size() + 1);
  EXPECT_EQ(streamed.substr(0, stuffing.size() + 1), stuffing + "\n");
  EXPECT_EQ(streamed.substr(stuffing.size() + 1), LogText()) << "the stream is not the log's records, whole";
}

// A reader gone before the first record: no SIGPIPE ends the station; it
// halts with the reason (and waits, halted, for the operator: here a
// SIGTERM drains it), and its log holds the halt and the stop.
TEST_F(StationStreamBed, AJsonLinesReaderThatIsGoneHaltsTheStationWithItsReason) {
  OutputPipe out;
  ASSERT_GE(out.read, 0);
  out.Close(&out.read);
  std::unique_ptr<testbed::Process> pelk = Start(out.write, "20");
  out.Close(&out.write);
  for (int waited = 0; waited < 10000 && LogText().find("\"kind\":\"halt\"") == std::string::npos; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(pelk->Running()) << "the station ended by itself: " << pelk->Wait(0).Describe();
  const testbed::ProcessResult result = pelk->Terminate(10000);
  ASSERT_TRUE(result.exited) << result.Describe();
  std::vector<std::string> kinds;
  std::string haltReason;
  for (const std::string &line : testbed::SplitLines(LogText())) {
    const nlohmann::json record = nlohmann::json::parse(line);
    kinds.push_back(record["kind"]);
    if (kinds.back() == "halt" && record["slot"].is_null()) haltReason = record["reason"];
  }
  // The start, the station's halt, the stop; no unit.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "station_start");
  EXPECT_EQ(kinds.back(), "station_stop");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "unit_start"), 0);
  EXPECT_EQ(haltReason,
            "the --json-lines stream cannot be written: standard output: Broken pipe; the log holds every record");
  EXPECT_NE(result.err.find("station halted: the --json-lines stream cannot be written"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace pelk::station
