// `pelk station`'s console: the texts it shows of a running station, made
// from a snapshot or an event by pure functions, and the observer that
// writes them, redrawn in place on a terminal or as plain lines into a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "station_snapshot.h"

namespace pelk::app {

// The first lines of the picture: the station and its image, then the counts.
std::vector<std::string> StationHeaderLines(const station::StationSnapshot &snapshot);

// "pass 3  fail 1  skipped 0  first-pass yield 75%  12.0 units/h  4 of 10"
std::string StationCountsLine(const station::StationSnapshot &snapshot);

// Every line of the live picture: the header, one line per slot, and the
// station's halt or drain when there is one; each cut to width columns
// (colour escapes not counted).
std::vector<std::string> StationScreenLines(const station::StationSnapshot &snapshot, bool colour,
                                            std::size_t width);

// A plain line for an event: "HH:MM:SS slot A: text" ("station" when the
// event is the station's); clock is the event's time of day.
std::string StationEventLine(const station::StationEvent &event, const std::string &clock);

// The local time of day of utcMs, "HH:MM:SS".
std::string ClockOfDay(std::int64_t utcMs);

// The console view itself. live: redrawn in place (a terminal); else plain
// lines per event, and the header and counts at the start and the end.
std::unique_ptr<station::StationObserver> MakeStationConsole(std::FILE *out, bool live, bool colour);

}  // namespace pelk::app
