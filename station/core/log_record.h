// The records of the station's production log: plain structs in, one JSON
// object per record out. Every record carries schema, seq, kind, station,
// host and tool_version; the kinds are station_start, unit, halt and
// station_stop. Text from devices, files and the operator goes in as JSON
// strings, escaped by the JSON writer (invalid UTF-8 becomes U+FFFD), so a
// record is always one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelk::station {

// Raised when a field is added, removed or changes its meaning or type.
constexpr int kLogSchema = 2;

// Who writes the records: the same in every record of one station process.
struct StationIdentity {
  std::string station;      // the station id of the configuration
  std::string host;         // the computer's name
  std::string toolVersion;  // pelk's version
};

struct ImageInfo {
  std::string name;           // the firmware file's name
  std::uint64_t size = 0;     // bytes of flashed content
  std::string sha256;         // of the file's bytes, what a pin is checked against
  std::string contentSha256;  // of the flashed content
  bool pinned = false;        // sha256 was checked against a configured pin
};

struct SlotInfo {
  std::string name;
  std::string interface;
  std::string address;
};

struct StationStart {
  std::int64_t timeUtcMs = 0;  // wall clock, milliseconds since 1970 UTC
  ImageInfo image;
  std::string configSha256;    // empty: no configuration file (options only) -> null
  std::vector<SlotInfo> slots;
  std::string lot;             // empty: the log is kept per day -> null
};

// Aborted: the operator stopped the station during the unit.
enum class UnitResult { Pass, Fail, Skipped, Aborted };

struct BackupInfo {
  std::string path;
  std::string sha256;
};

struct UnitRecord {
  std::string slot;
  std::string interface;
  std::string address;
  std::optional<std::string> mac;     // none when the unit is not on the link (routed)
  std::string macSource;              // how the MAC or presence was learnt, e.g. "arp", "icmp", "query"
  std::optional<std::string> serial;  // typed or scanned in, when given
  ImageInfo image;
  std::string configSha256;           // empty -> null
  UnitResult result = UnitResult::Fail;
  std::string step;                   // the last step reached; for a fail the one that failed
  std::optional<std::string> error;   // none on a pass or skip
  int attempt = 1;                    // 1 for a MAC's first automatic attempt
  bool final = true;                  // the unit's last attempt: the one it is counted by
  std::int64_t startedUtcMs = 0;      // wall clock, milliseconds since 1970 UTC
  std::int64_t finishedUtcMs = 0;
  std::int64_t durationMs = 0;        // from the monotonic clock, not finished - started
  bool clockSynced = false;           // the wall clock was synchronised when the unit started
  std::uint64_t requests = 0;
  std::uint64_t retransmissions = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t eraseRounds = 0;
  std::optional<BackupInfo> backup;
  std::optional<std::string> runningVersion;  // the application's sysDescr, when asked for
};

struct Halt {
  std::int64_t timeUtcMs = 0;
  std::string slot;    // empty: the whole station halts -> null
  std::string reason;
};

struct StationStop {
  std::int64_t timeUtcMs = 0;
  std::string reason;  // e.g. "drained", "aborted", "once"
  // The counts of the lot or day at the stop.
  int pass = 0;
  int fail = 0;
  int skipped = 0;
};

using LogRecord = std::variant<StationStart, UnitRecord, Halt, StationStop>;

// "pass", "fail", "skipped", "aborted"
const char *UnitResultName(UnitResult result);

// "2026-12-16T12:34:56.789Z"
std::string FormatUtc(std::int64_t utcMs);
// The inverse of FormatUtc; nullopt for any other text.
std::optional<std::int64_t> ParseUtc(const std::string &text);
// "2026-12-16", the UTC day of a time.
std::string UtcDate(std::int64_t utcMs);
// The wall clock now, milliseconds since 1970 UTC.
std::int64_t UtcNowMs();

// The record as written, keys in a fixed order.
nlohmann::ordered_json RecordJson(const StationIdentity &identity, std::int64_t seq, const LogRecord &record);

// One line of the log: the record's JSON and "\n".
std::string RecordLine(const nlohmann::ordered_json &record);

}  // namespace pelk::station
