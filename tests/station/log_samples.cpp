/*
 * Builds the fixed records that the log's tests start from and then alter; the unit_start is
 * derived from the unit record, so both agree on unit, run and attempt.
 */
#include "log_samples.h"

namespace pelk::station::test {

StationIdentity SampleIdentity() { return {"line-3", "bench-pc", "1.0"}; }

UnitRecord SampleUnit() {
  UnitRecord unit;
  unit.unit = {"A", "eth1", "192.168.15.20", "02:00:00:00:00:01", "arp", "SN-0001"};
  unit.run.image = {"fw.hex", 57344, std::string(64, 'a'), std::string(64, 'b'), true, false};
  unit.run.configSha256 = std::string(64, 'c');
  // The empty value marks an option given without one, which the record shows as null.
  unit.run.overrides = {{"--reflash", ""}, {"--slot", "A=eth1/192.168.15.20"}};
  unit.result = UnitResult::Pass;
  unit.step = "boot";
  unit.attempt = 1;
  unit.startedUtcMs = kNoonUtcMs;
  unit.finishedUtcMs = kNoonUtcMs + 9000;
  // Kept 5 ms short of the difference between the two UTC times, so that a test can tell them
  // apart.
  unit.durationMs = 8995;
  unit.clockSynced = true;
  unit.requests = 470;
  unit.retransmissions = 3;
  unit.timeouts = 2;
  unit.eraseRounds = 1;
  unit.backup = BackupInfo{"backups/fw-192.168.15.20.back", std::string(64, 'd')};
  unit.runningVersion = "PELK app 2.1";
  return unit;
}

UnitStart SampleStart() {
  const UnitRecord unit = SampleUnit();
  UnitStart start;
  start.timeUtcMs = unit.startedUtcMs;
  start.unit = unit.unit;
  start.run = unit.run;
  start.attempt = unit.attempt;
  return start;
}

}  // namespace pelk::station::test
