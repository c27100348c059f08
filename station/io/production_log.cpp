#include "production_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk::station {

namespace {

const nlohmann::json *Field(const nlohmann::json &record, const char *key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool IsKind(const nlohmann::json &record, const char *kind) {
  const nlohmann::json *field = record.is_object() ? Field(record, "kind") : nullptr;
  return field && field->is_string() && *field == kind;
}

void ReadLines(const std::string &text, LogContents *contents) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    const nlohmann::json *seq = record.is_object() ? Field(record, "seq") : nullptr;
    const nlohmann::json *kind = record.is_object() ? Field(record, "kind") : nullptr;
    if (seq && seq->is_number_integer() && kind && kind->is_string()) {
      contents->records.push_back(std::move(record));
    } else {
      ++contents->skippedLines;
    }
  }
  contents->tornEnd = !text.empty() && text.back() != '\n';
}

// The latest day file of the folder before dayFile, by name; empty when none.
std::string EarlierDayFile(const std::string &folder, const std::string &dayFile) {
  const std::string prefix = "pelk-station-", suffix = ".jsonl";
  const std::size_t length = LogFileName("", 0).size();
  std::string latest;
  std::error_code code;
  for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), code)) {
    const std::string name = entry.path().filename().u8string();
    const bool dayName = name.size() == length && name.compare(0, prefix.size(), prefix) == 0 &&
                         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                         ParseUtc(name.substr(prefix.size(), 10) + "T00:00:00.000Z").has_value();
    if (dayName && name < dayFile && name > latest) latest = name;
  }
  return latest;
}

}  // namespace

bool ReadLog(const std::string &path, LogContents *contents, std::string *error) {
  *contents = LogContents();
  std::FILE *file = pelk::OpenFile(path.c_str(), "rb");
  if (!file) {
    if (errno == ENOENT) return true;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    *error = "cannot read " + path;
    return false;
  }
  ReadLines(text, contents);
  return true;
}

void UnitTally::Count(const UnitRecord &record) {
  units.Count(record.result, record.attempt, record.finalAttempt);
  // An earlier attempt or an abort is no unit done: no time for units per hour either.
  if (!record.finalAttempt || record.result == UnitResult::Aborted) return;
  if (!firstStartedUtcMs || record.startedUtcMs < *firstStartedUtcMs) firstStartedUtcMs = record.startedUtcMs;
  if (!lastFinishedUtcMs || record.finishedUtcMs > *lastFinishedUtcMs) lastFinishedUtcMs = record.finishedUtcMs;
}

UnitTally TallyUnits(const std::vector<nlohmann::json> &records) {
  UnitTally tally;
  for (const nlohmann::json &record : records) {
    if (!IsKind(record, "unit")) continue;
    const nlohmann::json *result = Field(record, "result");
    const nlohmann::json *attempt = Field(record, "attempt");
    const nlohmann::json *final = Field(record, "final_attempt");
    const nlohmann::json *started = Field(record, "started");
    const nlohmann::json *finished = Field(record, "finished");
    if (!result || !result->is_string() || !attempt || !attempt->is_number_integer() ||
        (final && !final->is_boolean()) || !started || !started->is_string() || !finished || !finished->is_string()) {
      continue;
    }
    const std::optional<UnitResult> outcome = UnitResultNamed(result->get<std::string>());
    const std::optional<std::int64_t> startedMs = ParseUtc(started->get<std::string>());
    const std::optional<std::int64_t> finishedMs = ParseUtc(finished->get<std::string>());
    if (!outcome || !startedMs || !finishedMs) continue;
    UnitRecord unit;
    unit.result = *outcome;
    unit.attempt = attempt->get<int>();
    unit.finalAttempt = !final || final->get<bool>();
    unit.startedUtcMs = *startedMs;
    unit.finishedUtcMs = *finishedMs;
    tally.Count(unit);
  }
  return tally;
}

std::vector<UnitStart> UnfinishedStarts(const std::vector<nlohmann::json> &records) {
  // A unit record ends the start its start_seq names (null: none, as for a
  // check that failed, which wrote no start). Records without the field
  // (schema 2) end their slot's latest start. The records a restart writes
  // for the starts it found end those.
  std::vector<UnitStart> open;
  for (const nlohmann::json &record : records) {
    if (IsKind(record, "unit_start")) {
      if (std::optional<UnitStart> start = UnitStartOf(record)) open.push_back(std::move(*start));
      continue;
    }
    const nlohmann::json *slot = IsKind(record, "unit") ? Field(record, "slot") : nullptr;
    if (!slot || !slot->is_string()) continue;
    const nlohmann::json *startSeq = Field(record, "start_seq");
    if (startSeq && !startSeq->is_number_integer()) continue;
    // The latest match: seq counts per file, and a start's end is never
    // before it.
    const auto latest = std::find_if(open.rbegin(), open.rend(), [&](const UnitStart &start) {
      return start.unit.slot == slot->get<std::string>() && (!startSeq || start.seq == startSeq->get<std::int64_t>());
    });
    if (latest != open.rend()) open.erase(std::next(latest).base());
  }
  return open;
}

bool CheckLotName(const std::string &lot, std::string *error) {
  bool safe = !lot.empty() && lot.size() <= 64 && lot[0] != '.';
  for (char c : lot) {
    safe = safe && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-');
  }
  if (!safe) {
    *error = "the lot name \"" + PrintableText(lot) +
             "\" is not usable in a file name: give 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'";
  }
  return safe;
}

std::string LogFileName(const std::string &lot, std::int64_t utcMs) {
  return "pelk-station-" + (lot.empty() ? UtcDate(utcMs) : lot) + ".jsonl";
}

ProductionLog::ProductionLog(LogSettings settings, LogStorage &storage, std::function<std::int64_t()> utcNowMs)
    : settings_(std::move(settings)), storage_(storage), utcNowMs_(std::move(utcNowMs)) {}

ProductionLog::~ProductionLog() = default;

bool ProductionLog::Open(std::string *error) {
  file_.reset();
  failure_.clear();
  if (!settings_.lot.empty() && !CheckLotName(settings_.lot, error)) return false;
  // A folder or file that cannot be used keeps its reason for ReadyForUnit.
  if (!storage_.MakeFolder(settings_.folder, error) || !OpenFile(LogFileName(settings_.lot, utcNowMs_()), error)) {
    failure_ = *error;
    return false;
  }
  // A station stopped just before midnight left its unit's start in the
  // day before's file, and its end may be in this one: both are read.
  const std::string before = settings_.lot.empty() ? EarlierDayFile(settings_.folder, name_) : std::string();
  LogContents earlier, current;
  std::string ignored;
  if (!before.empty() && ReadLog(settings_.folder + "/" + before, &earlier, &ignored) &&
      ReadLog(path_, &current, &ignored)) {
    earlier.records.insert(earlier.records.end(), current.records.begin(), current.records.end());
    unfinished_ = UnfinishedStarts(earlier.records);
  }
  return true;
}

bool ProductionLog::OpenFile(const std::string &name, std::string *error) {
  file_.reset();
  const std::string path = settings_.folder + "/" + name;
  LogContents contents;
  if (!ReadLog(path, &contents, error)) return false;
  bool created = false;
  std::unique_ptr<AppendFile> file = storage_.OpenAppend(path, &created, error);
  if (!file) return false;
  if (created && !storage_.SyncFolder(settings_.folder, error)) return false;
  // A torn last line is ended here, so it stays one skipped line of its own.
  if (contents.tornEnd && !file->AppendSynced("\n", error)) return false;

  file_ = std::move(file);
  name_ = name;
  path_ = path;
  lastSeq_ = 0;
  for (const nlohmann::json &record : contents.records) lastSeq_ = std::max(lastSeq_, record["seq"].get<std::int64_t>());
  tally_ = TallyUnits(contents.records);
  unfinished_ = UnfinishedStarts(contents.records);
  skippedLines_ = contents.skippedLines;
  return true;
}

bool ProductionLog::Fail(const std::string &reason, std::string *error) {
  failure_ = reason;
  file_.reset();
  *error = reason;
  return false;
}

bool ProductionLog::Append(const LogRecord &record, std::string *error) {
  if (!failure_.empty()) {
    *error = "the log failed earlier: " + failure_;
    return false;
  }
  if (!file_) {
    *error = "the log is not open";
    return false;
  }
  std::string reason;
  const std::string name = LogFileName(settings_.lot, utcNowMs_());
  if (name != name_ && !OpenFile(name, &reason)) return Fail(reason, error);

  const std::string line = RecordLine(RecordJson(settings_.identity, lastSeq_ + 1, record));
  if (!file_->AppendSynced(line, &reason)) return Fail(reason, error);
  ++lastSeq_;
  if (const UnitRecord *unit = std::get_if<UnitRecord>(&record)) tally_.Count(*unit);
  if (mirror_) mirror_(line);
  return true;
}

bool ProductionLog::ReadyForUnit(std::string *error) { return CheckReady(error) == Readiness::Ready; }

ProductionLog::Readiness ProductionLog::CheckReady(std::string *error) {
  if (!failure_.empty()) {
    *error = "the log failed: " + failure_;
    return Readiness::Failed;
  }
  if (!file_) {
    *error = "the log is not open";
    return Readiness::Failed;
  }
  const std::optional<std::uint64_t> free = storage_.FreeBytes(settings_.folder, error);
  if (!free) return Readiness::Failed;
  if (*free < settings_.minFreeBytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // The station's halt says "the disk is nearly full"; this says how full.
    *error = "the log folder " + settings_.folder + " has " + std::to_string(*free / kMiB) +
             " MiB free, the station needs " + std::to_string((settings_.minFreeBytes + kMiB - 1) / kMiB) + " MiB";
    return Readiness::LowDisk;
  }
  return Readiness::Ready;
}

}  // namespace pelk::station
