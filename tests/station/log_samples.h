// Records for the log's tests: a unit with every optional field given, and
// the station's identity.
#pragma once

#include "log_record.h"

namespace pelk::station::test {

constexpr std::int64_t kNoonUtcMs = 1797424496789;  // 2026-12-16T12:34:56.789Z

StationIdentity SampleIdentity();
// A pass at attempt 1 with MAC, serial, overrides, backup and running version.
UnitRecord SampleUnit();
// Its unit_start.
UnitStart SampleStart();

}  // namespace pelk::station::test
