/*
 * Prepares a small image and a station configuration, then drives a StationEngine on the fake line
 * by calling Wake in loops. Configure has to run before Start, which hands config to the engine,
 * and before a unit is inserted, because it adds the fixtures. Time is line.now throughout:
 * RunUntil, RunFor and Stop advance by waking the engine, whose waits move the clock.
 */
#include "engine_harness.h"

#include <filesystem>

#include "pelk/ipv4_address.h"
#include "pelk/sha256.h"
#include "production_log.h"

namespace pelk::station {
namespace {

constexpr const char *kAddress = "192.168.15.20";

sim::DeviceConfig SmallUnit() {
  sim::DeviceConfig unit;
  unit.flashSize = 4096;
  unit.blockSize = 256;
  unit.bootTimeMs = 50;
  return unit;
}

}  // namespace

EngineHarness::EngineHarness() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  folder = (std::filesystem::temp_directory_path() /
            ("pelk-engine-" + std::to_string(::getpid()) + "-" + info->name()))
               .string();
  // A folder left by an earlier process with the same pid and test name would otherwise feed old
  // records to this run.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  image = std::make_shared<StationImage>();
  image->name = "app-2.1.hex";
  // Spans three of SmallUnit's 256-byte blocks, the last only partly: 256 + 256 + 88.
  image->content.resize(600);
  for (std::size_t i = 0; i < image->content.size(); ++i) image->content[i] = static_cast<unsigned char>(i * 7);
  image->fileSha256 = Sha256Hex(image->content.data(), image->content.size());
  image->contentSha256 = image->fileSha256;
  settings.identity = {"line1-st3", "host", "0.0-test"};
  settings.snapshotIntervalMs = 0;
  settings.io = &line;
  config.stationId = "line1-st3";
  config.logFolder = folder;
  config.logSplit = LogSplit::PerLot;
  config.lot = "L1";
  config.bootCheck.timeLimitMs = 1500;
  config.stop = StopRules{0, 0};
}

EngineHarness::~EngineHarness() {
  // Goes first, while the line, snapshot and events it can reach still exist, and before its log
  // folder is deleted.
  engine.reset();
  std::error_code code;
  std::filesystem::remove_all(folder, code);
}

void EngineHarness::Configure(std::size_t slots) {
  config.slots.clear();
  for (std::size_t i = 0; i < slots; ++i) {
    SlotConfig slot;
    slot.name = std::string(1, static_cast<char>('A' + i));
    slot.interface = Fixture(i);
    slot.address = kAddress;
    ParseDottedQuad(kAddress, &slot.addr);
    config.slots.push_back(slot);
    line.AddFixture(slot.interface, kAddress);
  }
}

void EngineHarness::Start() {
  // After an earlier run, this assignment destroys the old engine before the new one opens the
  // same folder.
  engine = std::make_unique<StationEngine>(config, image, settings, *this);
  std::string error;
  ASSERT_TRUE(engine->Open(&error)) << error;
  engine->Begin();
}

bool EngineHarness::RunUntil(const std::function<bool()> &until, std::int64_t ms) {
  const std::int64_t end = line.now + ms;
  while (!until()) {
    // Asks again, because the last wake may have met the condition although it returned false.
    if (line.now >= end || !engine->Wake()) return until();
  }
  return true;
}

void EngineHarness::RunFor(std::int64_t ms) {
  const std::int64_t end = line.now + ms;
  RunUntil([&] { return line.now >= end; }, ms);
}

int EngineHarness::Stop() {
  engine->Drain();
  while (engine->Wake()) {
  }
  return engine->End();
}

void EngineHarness::Blank(std::size_t slot, const std::string &mac) { line.Insert(Fixture(slot), mac, SmallUnit()); }

void EngineHarness::Holding(std::size_t slot, const std::string &mac) {
  line.Insert(Fixture(slot), mac, SmallUnit(), image->content);
}

void EngineHarness::NeverBoots(std::size_t slot, const std::string &mac) {
  sim::DeviceConfig unit = SmallUnit();
  unit.neverBoots = true;
  line.Insert(Fixture(slot), mac, unit);
}

std::vector<nlohmann::json> EngineHarness::Records(const std::string &kind) const {
  LogContents contents;
  std::string error;
  // Reads the file anew on each call, so records of earlier engines in the same test are included.
  ReadLog((std::filesystem::path(folder) / LogFileName(config.lot, 0)).string(), &contents, &error);
  std::vector<nlohmann::json> found;
  for (const nlohmann::json &record : contents.records) {
    if (record["kind"] == kind) found.push_back(record);
  }
  return found;
}

}  // namespace pelk::station
