#include "station_bed.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "pelk/backup_writer.h"
#include "production_log.h"

namespace pelk::station::bed {

std::vector<unsigned char> TestImage(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same image on every
  // platform.
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char &byte : bytes) byte = static_cast<unsigned char>(random() & 0xFF);
  return bytes;
}

std::string HexText(const std::vector<unsigned char> &bytes) {
  std::FILE *file = std::tmpfile();
  if (!file) return std::string();
  WriteIntelHex(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  // The position after writing is the length of the text, so it has to be read before the rewind.
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  text.resize(std::fread(&text[0], 1, text.size(), file));
  std::fclose(file);
  return text;
}

void Recorder::OnEvent(const StationEvent &event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::string(StationEventKindName(event.kind)) + " " + event.slot + ": " + event.text);
  // rfind from position 0 is a test for a prefix: only texts that begin with "pass" count.
  if (event.kind == StationEvent::Kind::Unit && event.text.rfind("pass", 0) == 0) ++passesRecorded_[event.slot];
}

void Recorder::OnSnapshot(const StationSnapshot &snapshot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A slot shown passed must have a pass on record that was not shown yet.
  for (const SlotSnapshot &slot : snapshot.slots) {
    const bool shown = slot.view.state == SlotState::Pass;
    if (shown && !wasPass_[slot.name]) {
      // Counted only when a slot turns to Pass, not for every snapshot that shows it. With one
      // pass recorded and one shown, a second showing finds 1 >= 1 and is counted as unrecorded;
      // had its event come first, 1 >= 2 would be false.
      if (passesShown_[slot.name] >= passesRecorded_[slot.name]) ++passesShownUnrecorded_;
      ++passesShown_[slot.name];
    }
    wasPass_[slot.name] = shown;
  }
  last_ = snapshot;
}

std::string Recorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string &line : events_) all += line + "\n";
  return all;
}

StationSnapshot Recorder::Last() const {
  // The caller gets a copy made under the lock, so it can look at it while the engine reports on.
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

int Recorder::PassesShownUnrecorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return passesShownUnrecorded_;
}

Station::Station(const testbed::UnitBed &bed, const std::vector<unsigned char> &content) {
  config.stationId = "bed";
  config.logFolder = dir.File("log");
  config.bootCheck.timeLimitMs = 5000;
  config.presence.leaveSilenceMs = 1500;
  for (int f = 0; f < bed.FixtureCount(); ++f) {
    SlotConfig slot;
    // Fixture 0 becomes slot A, 1 becomes B. The names stay single letters up to 26 fixtures.
    slot.name = std::string(1, static_cast<char>('A' + f));
    slot.interface = bed.Interface(f);
    slot.address = bed.UnitAddr();
    inet_pton(AF_INET, slot.address.c_str(), &slot.addr);
    config.slots.push_back(slot);
  }
  const std::string hex = dir.File("fw.hex");
  std::string error;
  if (testbed::WriteFile(hex, HexText(content))) LoadStationImage(hex, "", image.get(), &error);
  settings.identity = {"bed", "test-host", "test"};
  settings.minFreeBytes = 0;
}

std::unique_ptr<StationEngine> Station::Open(const testbed::UnitBed &bed, StationObserver &observer,
                                             std::string *error) const {
  auto engine = std::make_unique<StationEngine>(config, image, settings, observer);
  // Entered before the engine opens, because a socket belongs to the namespace its thread is in
  // when it is created.
  testbed::NetnsScope inside(bed.StationNs());
  if (!inside.Ok()) {
    *error = "cannot enter " + bed.StationNs();
    return nullptr;
  }
  if (!engine->Open(error)) return nullptr;
  return engine;
}

std::vector<nlohmann::json> Station::Units(const std::string &logFile) {
  std::vector<nlohmann::json> units;
  for (const nlohmann::json &record : Records(logFile)) {
    if (record["kind"] == "unit") units.push_back(record);
  }
  return units;
}

std::vector<nlohmann::json> Station::Records(const std::string &logFile) {
  // A run that crosses midnight UTC writes two day files: read every one of
  // the folder's, oldest day first.
  std::vector<std::string> files;
  std::error_code code;
  const std::filesystem::path folder = std::filesystem::path(logFile).parent_path();
  for (const auto &entry : std::filesystem::directory_iterator(folder, code)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
  }
  if (files.empty()) files.push_back(logFile);
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> records;
  for (const std::string &file : files) {
    LogContents contents;
    std::string error;
    ReadLog(file, &contents, &error);
    records.insert(records.end(), contents.records.begin(), contents.records.end());
  }
  return records;
}

}  // namespace pelk::station::bed
