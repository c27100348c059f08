// Everything a fixture's tile shows, as text and values: its look for the
// state, the slot's name and link, the instruction in large words, the
// progress, the attempt and the time left, the details on demand, and the
// acknowledgement. Text from devices and files arrives escaped by the
// engine and is escaped again here (PrintableText leaves printable text as
// it is), so a tile never shows a control byte.
#pragma once

#include <string>
#include <vector>

#include "station_snapshot.h"
#include "tile_latch.h"
#include "tile_look.h"

namespace pelk::stationgui {

struct TileIdentity {
  int number = 1;  // the slot's key, from 1
  std::string name;
  std::string interface;
  std::string address;
};

struct TileContent {
  TileLook look;
  std::string name;
  std::string link;         // "fix0 · 02:00:00:00:01:07", or the address without a unit
  std::string instruction;  // the large words
  std::string note;         // under them: why the slot halts
  double progress = -1;     // 0 to 1 while a step with a known size runs; -1: no bar
  std::string progressText; // "write 45 %"
  std::string attemptText;  // "attempt 2 · 0:35 left"
  std::vector<std::string> details;
  bool acknowledge = false;  // the button shows
  bool acknowledging = false;
  std::string acknowledgeLabel;

  bool operator==(const TileContent &other) const {
    return look == other.look && name == other.name && link == other.link && instruction == other.instruction &&
           note == other.note && progress == other.progress && progressText == other.progressText &&
           attemptText == other.attemptText && details == other.details && acknowledge == other.acknowledge &&
           acknowledging == other.acknowledging && acknowledgeLabel == other.acknowledgeLabel;
  }
};

// slot: the engine's latest snapshot of the slot, or null before the
// station first ran.
TileContent ContentOf(const TileIdentity &identity, const station::SlotSnapshot *slot, const TileLatch &latch,
                      bool russian);

// "1:05" for 65 000 ms; "0:00" below a second.
std::string MinutesSeconds(std::int64_t ms);

}  // namespace pelk::stationgui
