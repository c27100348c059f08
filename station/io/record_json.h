// The log's records as JSON: one object per record, keys in a fixed order.
// Text from devices, files and the operator goes in as JSON strings,
// escaped by the JSON writer (invalid UTF-8 becomes U+FFFD), so a record is
// always one line. Also the way back, for what a restart needs of a file's
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "log_record.h"

namespace pelk::station {

// The record as written.
nlohmann::ordered_json RecordJson(const StationIdentity &identity, std::int64_t seq, const LogRecord &record);

// One line of the log: the record's JSON and "\n".
std::string RecordLine(const nlohmann::ordered_json &record);

// A unit_start record read back; nullopt when a field it needs is missing
// or mistyped.
std::optional<UnitStart> UnitStartOf(const nlohmann::json &record);

}  // namespace pelk::station
