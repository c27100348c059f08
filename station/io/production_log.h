// The station's production log: JSON Lines, one record a line, appended to
// one file per UTC day (pelk-station-YYYY-MM-DD.jsonl) or per lot
// (pelk-station-LOT.jsonl) in the log folder.
//
// Durability: each record is written whole with one write and synced before
// Append returns; the folder is synced when a file is created; a file whose
// last line is torn (no final newline, as a crash leaves it) gets a newline
// on open, so the next record never merges with it. seq counts a file's
// records from 1 and goes on from the last whole record after a restart;
// readers skip the lines that do not parse. A failed write, or free space on
// the log's disk below a threshold, makes ReadyForUnit refuse, so the station
// halts before its next unit: no record, no flash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_record.h"
#include "log_storage.h"
#include "unit_counts.h"
#include "record_json.h"

namespace pelk::station {

// What a log file holds, as a reader sees it.
struct LogContents {
  // Every line that parses as a JSON object with an integer "seq" and a
  // string "kind", in file order.
  std::vector<nlohmann::json> records;
  std::size_t skippedLines = 0;  // lines that do not (a torn line among them)
  bool tornEnd = false;          // the file does not end in a newline
};

// A missing file reads as empty. False, with the reason, when it exists but
// cannot be read.
bool ReadLog(const std::string &path, LogContents *contents, std::string *error);

// The unit counts of one file (a lot or a day). A unit counts once, by the
// record of its final attempt; an attempt that was retried counts for
// nothing, and an aborted unit only as aborted (neither in the yield nor
// as a fail).
struct UnitTally {
  UnitCounts units;  // counted as the station counts them (unit_counts.h)
  std::optional<std::int64_t> firstStartedUtcMs;  // of the units counted, for units per hour
  std::optional<std::int64_t> lastFinishedUtcMs;

  void Count(const UnitRecord &record);
};

// The counts of the unit records among records; records of other kinds and
// unit records whose result, attempt or times are missing or mistyped are
// passed over. A record without final_attempt (schema 1) counts as final.
UnitTally TallyUnits(const std::vector<nlohmann::json> &records);

// The unit_start records that no unit record of their slot followed: the
// units a station was working on when it stopped without writing their end.
std::vector<UnitStart> UnfinishedStarts(const std::vector<nlohmann::json> &records);

// A lot name becomes part of a file name: 1 to 64 letters, digits, '.', '_'
// or '-', not starting with '.'. False, with the reason, for any other.
bool CheckLotName(const std::string &lot, std::string *error);

// "pelk-station-LOT.jsonl", or with no lot "pelk-station-YYYY-MM-DD.jsonl" of utcMs's day.
std::string LogFileName(const std::string &lot, std::int64_t utcMs);

struct LogSettings {
  std::string folder;
  std::string lot;  // empty: a file per UTC day
  StationIdentity identity;
  // Below this much free space on the log's disk no new unit starts.
  std::uint64_t minFreeBytes = 64ull * 1024 * 1024;
};

class ProductionLog {
 public:
  // utcNowMs chooses the day's file; tests give a fake clock and storage.
  explicit ProductionLog(LogSettings settings, LogStorage &storage = SystemLogStorage(),
                         std::function<std::int64_t()> utcNowMs = UtcNowMs);
  ~ProductionLog();
  ProductionLog(const ProductionLog &) = delete;
  ProductionLog &operator=(const ProductionLog &) = delete;

  // Makes the folder when missing and opens the current file: created (and
  // the folder synced), or read for its seq and counts and its torn end
  // repaired. False, with the reason, when the lot name is refused or the
  // folder or file cannot be used.
  bool Open(std::string *error);

  // Writes the record with the next seq, synced, and (with MirrorTo) the
  // same line to the mirror. Moves to the next day's file at midnight UTC.
  // False, with the reason, when the write fails; every later Append and
  // ReadyForUnit then fails too, until Open is called again.
  bool Append(const LogRecord &record, std::string *error);

  // Whether the next unit may start: false, with the reason, when a write
  // has failed, the log is not open, or the free space of its disk cannot
  // be read or is below the threshold.
  bool ReadyForUnit(std::string *error);
  // As ReadyForUnit, and why not: Failed when a write or the open failed,
  // the log is not open or its free space cannot be read (error: that
  // reason); LowDisk when the free space is below the threshold.
  enum class Readiness { Ready, Failed, LowDisk };
  Readiness CheckReady(std::string *error);

  // --json-lines: every line appended from now on is also handed to mirror
  // (a RecordStream's Push), after it is on disk.
  void MirrorTo(std::function<void(const std::string &line)> mirror) { mirror_ = std::move(mirror); }

  const std::string &FilePath() const { return path_; }
  std::int64_t LastSeq() const { return lastSeq_; }
  // The counts of the current file, from its records at open and the units appended since.
  const UnitTally &Tally() const { return tally_; }
  // Lines of the current file that did not parse when it was opened.
  std::size_t SkippedLines() const { return skippedLines_; }
  // The current file's unit_start records without their unit record when it
  // was opened (UnfinishedStarts; per day, with the latest earlier day's
  // file read first): the caller records each as CrashedUnit.
  const std::vector<UnitStart> &UnfinishedAtOpen() const { return unfinished_; }

 private:
  bool OpenFile(const std::string &name, std::string *error);
  bool Fail(const std::string &reason, std::string *error);

  LogSettings settings_;
  LogStorage &storage_;
  std::function<std::int64_t()> utcNowMs_;
  std::unique_ptr<AppendFile> file_;
  std::string name_;
  std::string path_;
  std::int64_t lastSeq_ = 0;
  UnitTally tally_;
  std::size_t skippedLines_ = 0;
  std::vector<UnitStart> unfinished_;
  std::string failure_;  // the reason of a failed write; empty while the log works
  std::function<void(const std::string &)> mirror_;
};

}  // namespace pelk::station
