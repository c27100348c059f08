/*
 * Turns an image's file name, its hash and the station's counts into the short texts the header
 * shows. The functions keep no state. FiguresOf leaves the aborted text empty to tell the panel to
 * hide it.
 */
#include "header_figures.h"

#include <cctype>
#include <cstdio>

namespace pelk::stationgui {

std::string VersionInName(const std::string &name) {
  std::string best;
  for (std::size_t at = 0; at < name.size();) {
    if (!std::isdigit(static_cast<unsigned char>(name[at]))) {
      // A digit run without a dot is passed over and a later dotted run replaces an earlier one:
      // "rev2-1.0-10.4.hex" gives "10.4".
      ++at;
      continue;
    }
    // digits, then any ".digits".
    std::size_t end = at;
    int dots = 0;
    for (;;) {
      while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
      // A dot counts only with a digit behind it, so "2.3.1.hex" stops after the 1 and leaves out
      // the extension's dot.
      if (end + 1 < name.size() && name[end] == '.' && std::isdigit(static_cast<unsigned char>(name[end + 1]))) {
        ++end;
        ++dots;
        continue;
      }
      break;
    }
    if (dots > 0) best = name.substr(at, end - at);
    at = end;
  }
  return best;
}

std::string ShortHash(const std::string &sha256) { return sha256.substr(0, 12); }

HeaderFigures FiguresOf(const station::StationCounts &counts, double unitsPerHour, bool russian) {
  HeaderFigures figures;
  const std::string none = Text(StationText::NoFigure, russian);
  figures.passed = std::to_string(counts.passed);
  figures.failed = std::to_string(counts.failed);
  figures.skipped = std::to_string(counts.skipped);
  if (counts.aborted > 0) figures.aborted = std::to_string(counts.aborted);
  // A negative yield or rate means there is no figure yet.
  const double yield = counts.FirstPassYield();
  if (yield >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", yield);
    figures.firstPassYield = text;
  } else {
    figures.firstPassYield = none;
  }
  // Adding a half before the cast rounds to the nearest whole unit: 411.5 shows as 412.
  figures.unitsPerHour = unitsPerHour >= 0 ? std::to_string(static_cast<long>(unitsPerHour + 0.5)) : none;
  figures.expected = counts.expect > 0 ? Fill(StationText::OfExpected, russian,
                                              {std::to_string(counts.Units()), std::to_string(counts.expect)})
                                       : std::to_string(counts.Units());
  return figures;
}

}  // namespace pelk::stationgui
