// The whole station in a bed of fixtures, all units at one address: the
// engine with its sockets and probers opened in the station namespace,
// pelk-sim as each unit. Judged by the exit status, the log's records and
// the units' flash. Needs root and network namespaces; skips without them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelk/backup_writer.h"
#include "production_log.h"
#include "station_engine.h"
#include "testbed.h"

namespace pelk::station {
namespace {

namespace testbed = pelk::testbed;
using testbed::FixtureKind;
using testbed::SimDevice;
using testbed::TempDir;
using testbed::UnitBed;

std::vector<unsigned char> TestImage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char &byte : bytes) byte = static_cast<unsigned char>(random() & 0xFF);
  return bytes;
}

std::string HexText(const std::vector<unsigned char> &bytes) {
  std::FILE *file = std::tmpfile();
  WriteIntelHex(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const std::size_t got = std::fread(&text[0], 1, text.size(), file);
  text.resize(got);
  std::fclose(file);
  return text;
}

// Keeps what the engine reports, for the test to look at afterwards.
class Recorder : public StationObserver {
 public:
  void OnEvent(const StationEvent &event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string(StationEventKindName(event.kind)) + " " + event.slot + ": " + event.text);
  }
  void OnSnapshot(const StationSnapshot &snapshot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = snapshot;
  }
  std::string Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string &line : events_) all += line + "\n";
    return all;
  }
  StationSnapshot Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  StationSnapshot last_;
};

// A station over the bed's fixtures, its log and image in a folder of its own.
struct Station {
  TempDir dir{"pelk-station-engine"};
  StationConfig config;
  std::shared_ptr<StationImage> image = std::make_shared<StationImage>();
  EngineSettings settings;
  Recorder recorder;

  Station(const UnitBed &bed, const std::vector<unsigned char> &content) {
    config.stationId = "bed";
    config.logFolder = dir.File("log");
    config.bootCheck.timeLimitMs = 5000;
    config.presence.leaveSilenceMs = 1500;
    for (int f = 0; f < bed.FixtureCount(); ++f) {
      SlotConfig slot;
      slot.name = std::string(1, static_cast<char>('A' + f));
      slot.interface = bed.Interface(f);
      slot.address = bed.UnitAddr();
      inet_pton(AF_INET, slot.address.c_str(), &slot.addr);
      config.slots.push_back(slot);
    }
    const std::string hex = dir.File("fw.hex");
    testbed::WriteFile(hex, HexText(content));
    std::string error;
    EXPECT_TRUE(LoadStationImage(hex, "", image.get(), &error)) << error;
    settings.identity = {"bed", "test-host", "test"};
    settings.minFreeBytes = 0;
  }

  // Opens the engine in the station namespace and runs it to its end.
  int Run(const UnitBed &bed, StationEngine **engineOut = nullptr) {
    StationEngine engine(config, image, settings, recorder);
    {
      testbed::NetnsScope inside(bed.StationNs());
      EXPECT_TRUE(inside.Ok());
      std::string error;
      if (!engine.Open(&error)) {
        ADD_FAILURE() << error;
        return -1;
      }
    }
    if (engineOut) *engineOut = &engine;
    const int status = engine.Run();
    if (engineOut) *engineOut = nullptr;
    return status;
  }

  std::vector<nlohmann::json> Units() const {
    LogContents contents;
    std::string error;
    const std::string path = recorder.Last().logFile;
    EXPECT_TRUE(ReadLog(path, &contents, &error)) << error;
    std::vector<nlohmann::json> units;
    for (const nlohmann::json &record : contents.records) {
      if (record["kind"] == "unit") units.push_back(record);
    }
    return units;
  }
};

TEST(StationEngine, OnceFlashesABlankUnitVerifiesItAndProvesItBoots) {
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) GTEST_SKIP() << why;
  UnitBed bed(1);
  ASSERT_TRUE(bed.Ok()) << bed.Error();
  const std::vector<unsigned char> content = TestImage(3000, 1);
  SimDevice sim(bed.UnitNs(0), bed.UnitAddr());
  ASSERT_TRUE(sim.Start()) << sim.Error();
  Station station(bed, content);
  station.settings.once = true;
  station.settings.onceWaitMs = 10000;

  EXPECT_EQ(station.Run(bed), kStationAllPassed) << station.recorder.Events();

  const auto units = station.Units();
  ASSERT_EQ(units.size(), 1u) << station.recorder.Events();
  EXPECT_EQ(units[0]["result"], "pass");
  EXPECT_EQ(units[0]["step"], "boot");
  EXPECT_EQ(units[0]["mac"], bed.Mac(0));
  EXPECT_EQ(units[0]["mac_source"], "arp");
  sim.Stop();
  const std::vector<unsigned char> flash = sim.Flash();
  ASSERT_GE(flash.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), flash.begin()));
}

}  // namespace
}  // namespace pelk::station
