// The running station: every slot's machine, sockets, presence prober,
// device session, boot check and power command, the production log and the
// stop rules, in one loop with one readiness wait. The console (`pelk
// station`) and the operator's window both drive this same engine, each
// running Run on a worker thread while its own thread shows and takes keys.
//
// Life of an engine:
//   Open     the log folder's lock, the log, every slot's sockets and prober,
//            the station_start record. Nothing is sent before it succeeded.
//   Run      the loop, until every slot finished (--once, a drain) or an
//            abort; writes station_stop and returns the exit status.
// Commands (Acknowledge, Drain, Abort, SetSerial) may come from any thread
// (a signal handler only sets a flag that its thread turns into a command);
// the loop takes them within a wake (at most kMaxWaitMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_record.h"
#include "station_config.h"
#include "station_image.h"
#include "station_io.h"
#include "station_snapshot.h"

namespace pelk::station {

class RecordStream;

// Exit statuses: every unit passed or was skipped; a unit failed or a slot
// was absent; a bad configuration, hash or command line (nothing sent).
constexpr int kStationAllPassed = 0;
constexpr int kStationSomeFailed = 2;
constexpr int kStationRefused = 1;

// The session policy of a station's units: pelk's, but for the pause after
// 'X' before the first 'Q' (100 ms: a unit's boot-loader is up by then, and
// an early 'Q' only costs one more datagram on the measured wait).
SessionPolicy StationSessionPolicy();

struct EngineSettings {
  StationIdentity identity;  // station id (the configuration's), host, version
  bool once = false;         // each slot's first unit, then end
  int onceWaitMs = 60000;    // --wait: a slot with no unit this long ends absent
  // --json-lines: the records also go here (the caller's, finished after Run);
  // a reader too far behind, or gone, halts the station.
  RecordStream *jsonLines = nullptr;
  SessionPolicy policy = StationSessionPolicy();
  int snapshotIntervalMs = 100;
  // Free space below this on the log's disk halts the station.
  std::uint64_t minFreeBytes = 64ull * 1024 * 1024;
  // The file another shell's `pelk station --ack SLOT` writes to; empty:
  // "<log folder>/pelk-station.ack".
  std::string ackFile;
  // The clocks, sockets, probers, power commands and files; null: the system's.
  StationIo *io = nullptr;
};

class StationEngine {
 public:
  static constexpr int kMaxWaitMs = 50;

  StationEngine(StationConfig config, std::shared_ptr<const StationImage> image, EngineSettings settings,
                StationObserver &observer);
  ~StationEngine();
  StationEngine(const StationEngine &) = delete;
  StationEngine &operator=(const StationEngine &) = delete;

  // False, with one line for the operator, when the station cannot start:
  // the lock is held, the log or a slot's interface cannot be opened.
  bool Open(std::string *error);
  // Runs until the end; the exit status (kStation...).
  int Run();
  // Run a wake at a time, for a caller with a loop of its own (a test on a
  // fake clock): Begin, Wake until it returns false (every slot finished),
  // End for the stop record and the exit status.
  void Begin();
  bool Wake();
  int End();

  // From any thread.
  // The slot's latched fail, or when none is latched its halt; the
  // station's halt. source: who gave it, for the record.
  void Acknowledge(const std::string &slot, AckSource source = AckSource::Keyboard);
  void AcknowledgeStation(AckSource source = AckSource::Keyboard);
  void Drain();                               // finish units in progress, start none
  void Abort();                               // stop now (a second Drain does the same)
  void SetSerial(const std::string &slot, const std::string &serial);

  // The latest snapshot (a copy), for a front end that asks rather than waits.
  StationSnapshot Snapshot() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The ack file of a log folder, and a request written to it by another
// process (`pelk station --ack SLOT`, `--ack-station`). False with *error
// when it cannot be written. The running station reads and empties the file
// within a second.
std::string AckFilePath(const std::string &logFolder);
bool RequestAcknowledge(const std::string &ackFile, const std::string &slot, std::string *error);
bool RequestStationAcknowledge(const std::string &ackFile, std::string *error);

}  // namespace pelk::station
