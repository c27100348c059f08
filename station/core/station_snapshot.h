// What a front end shows of a running station: a snapshot of every slot and
// the station's counters, and the events worth a line of their own. Both
// are plain values, copied out of the engine's thread, so a window can take
// them on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_record.h"
#include "slot_machine.h"
#include "station_core.h"

namespace pelk::station {

struct SlotSnapshot {
  std::string name;
  std::string interface;
  std::string address;
  std::string presenceMethod;  // "arp", "icmp", "query"
  SlotView view;  // as the station core shows it: a latched fail is FAIL, halted or not
  bool failLatched = false;  // a failed unit waits for its own acknowledgement
  StationHalt halt;          // the halt over the slot: its own, else "station halted: REASON"
  std::int64_t remainingMs = -1;  // working: an estimate of the time left; -1 when unknown
  // Details on demand: the running attempt's (or the last record's) figures.
  unsigned retransmissions = 0;
  unsigned timeouts = 0;
  std::string lastStep;   // the last record's step
  std::string lastError;  // the last record's error, empty on a pass
};

struct StationSnapshot {
  std::string stationId;
  ImageInfo image;
  std::string lot;
  std::string logFile;
  std::vector<SlotSnapshot> slots;
  StationCounts counts;
  double unitsPerHour = -1;  // -1 before a minute has passed
  StationHalt halt;          // the station's own halt
  bool draining = false;     // no new unit starts
  bool aborting = false;
  bool finished = false;     // the run is over; Run has returned or is about to
  std::int64_t nowMs = 0;    // the engine's monotonic clock when taken
};

struct StationEvent {
  enum class Kind {
    Info,     // the station started, a slot's unit arrived or left, a step
    Warning,  // the operator should know: same MAC twice, a fallback method
    Halt,     // a slot or the station halted
    Unit,     // a unit record was written (text: a one-line summary)
  };
  Kind kind = Kind::Info;
  std::string slot;  // empty: the station
  std::string text;  // printable: text from devices and files is escaped
  std::int64_t utcMs = 0;
};

// "info", "warning", "halt", "unit"
const char *StationEventKindName(StationEvent::Kind kind);

// Called on the engine's thread. A window hands them over to its own thread.
class StationObserver {
 public:
  virtual ~StationObserver() = default;
  virtual void OnEvent(const StationEvent &event) = 0;
  // After a change, at most every snapshotIntervalMs (EngineSettings), and
  // once more when the run ends.
  virtual void OnSnapshot(const StationSnapshot &snapshot) = 0;
};

}  // namespace pelk::station
