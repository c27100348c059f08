// The header's figures as text: the image's version as its file name gives
// it, its short hash, the counts (aborted units only when there are any),
// the yield and the rate, "—" where there is no figure yet.
#pragma once

#include <string>

#include "station_rules.h"
#include "station_texts.h"

namespace pelk::stationgui {

// The last dotted run of digits in a file name ("pelk-app-2.3.1.hex" gives
// "2.3.1"), or empty. The configuration has no version of its own; release
// files carry it in their names.
std::string VersionInName(const std::string &name);

// The first 12 hex digits of a SHA-256.
std::string ShortHash(const std::string &sha256);

struct HeaderFigures {
  std::string passed, failed, skipped;
  std::string aborted;         // empty while no unit was aborted: the header shows it only then
  std::string firstPassYield;  // "97.5 %"
  std::string unitsPerHour;    // "412"
  std::string expected;        // "12 of 200", or the count alone without a target
};

HeaderFigures FiguresOf(const station::StationCounts &counts, double unitsPerHour, bool russian);

}  // namespace pelk::stationgui
