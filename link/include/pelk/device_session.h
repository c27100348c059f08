// One device's whole run (flash, backup or verify) as a state machine that
// does no I/O: datagrams from the device and the time go in; datagrams to
// send, the next wake-up, progress and the outcome come out. Every exchange
// is retried, a lost block reply is resumed by rewinding and reading forward,
// and success means the read-back equals the image byte for byte.
//
// The caller's loop, on every wake:
//   1. hands over every datagram already queued from this device
//      (OnDatagram), so a retry never goes out before a late reply was seen;
//   2. calls OnTime(now) once now >= NextWakeMs();
//   3. sends everything PopDatagram gives, to the device's address;
//   4. when WantsBackup(), saves ReadBackData() and calls BackupSaved.
//
// How a run ends:
// - Succeeded once every image byte was proved by a read reply placed at
//   exactly one address (flash, verify), or the backup was saved (backup).
//   A verified device whose 'E' goes unanswered still succeeded, with the
//   Note "restart not confirmed".
// - Failed in Step() with Error(). A flash run that fails after 'e' went out
//   leaves the device in its boot-loader (no 'E'), ready to be flashed again;
//   any other failure sends 'E' first, and a missing reply to it changes
//   nothing. A failed backup never lets the erase happen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pelk/request_ledger.h"
#include "pelk/rtt_estimator.h"
#include "pelk/seek_probe.h"
#include "pelk/session_timers.h"

namespace pelk {

enum class SessionJob { Flash, Backup, Verify };

enum class SessionStep {
  Reboot,       // 'X' to the application, the pause, 'Q' until the boot-loader answers
  Programming,  // 'P'
  BlockSize,    // 'b'
  ReadBack,     // the old flash, up to the first erased block
  Backup,       // the caller saves the read-back
  Erase,        // 'e'
  Write,        // 'A', then 'B' blocks
  Verify,       // 'A', then 'g' blocks compared with the image
  Restart,      // 'E'
  Done,
};

// "reboot", "programming", "block size", "read back", "backup", "erase",
// "write", "verify", "restart", "done".
const char *StepName(SessionStep step);

struct SessionPolicy {
  int attempts = 8;              // sends per exchange, the first included
  RttEstimator::Limits wait;     // per kind of exchange: initial, floor, ceiling
  int eraseWaitMs = 5000;        // the erase's reply
  int rebootPauseMs = 500;       // after 'X', before the first 'Q'
  int bootDeadlineMs = 10000;    // from 'X' until the boot-loader must have answered
  int rebootResendMs = 1000;     // 'X' again while 'Q' stays unanswered this long
  int eraseRounds = 2;           // erase-and-write rounds before a bad block fails the run
  int stepBaseMs = 60000;        // a data step's time limit: this, plus a share per block
  unsigned readWindow = 16;      // reads in flight at most (verify, a resume's read forward); 1: one at a time
};

struct SessionConfig {
  SessionJob job = SessionJob::Flash;
  std::vector<unsigned char> image;  // Flash, Verify: the bytes from address 0
  bool readBack = true;              // Flash: read back and back up before erasing
  // Verify: a difference leaves the device in its boot-loader, for a flash
  // that follows at once (a station's check) to skip the restart and reboot.
  bool stayOnDifference = false;
  // The device is in its boot-loader already (such a check left it there):
  // 'Q' at once, without 'X' and the pause. 'X' still goes out if 'Q' stays
  // unanswered for the resend time, in case it was not.
  bool inBootloader = false;
  bool seek = false;  // find out whether 'A' takes its address and, if so, resume there (pelk's --seek auto)
  SessionPolicy policy;
  std::uint16_t rebootPort = 1200;
  std::uint16_t commandPort = 3000;
};

struct SessionDatagram {
  std::uint16_t port = 0;
  std::vector<unsigned char> bytes;
};

struct SessionProgress {
  std::size_t done = 0;    // bytes of the current step
  std::size_t total = 0;
  unsigned blockSize = 0;  // 0 until 'b' was answered
  unsigned requests = 0;   // datagrams sent
  unsigned retransmissions = 0;  // requests sent again, blocks written again included
  unsigned timeouts = 0;         // waits that ended without a reply, reads included
  unsigned lostByOrder = 0;      // of those, reads whose wait a later read's reply ended at once
  unsigned ignored = 0;  // datagrams that fitted no request: empty, stale, foreign
  unsigned late = 0;        // replies that came after their wait had ended
  unsigned duplicates = 0;  // copies of replies already taken
  unsigned eraseRounds = 0;
  // What the run waited for, by cause: each named timer (index: Timer,
  // names: TimerName) that ran out, how often and how long it had waited;
  // and the requests sent of each kind (index: RequestKind, CommandOf).
  std::array<unsigned, kTimerCount> timersRanOut{};
  std::array<std::int64_t, kTimerCount> waitedMs{};
  std::array<unsigned, kRequestKindCount> requestsByKind{};
  SeekUse seek = SeekUse::Off;     // what the run found out about 'A' with an address
  unsigned seekProbeRequests = 0;  // sent to find it out
  unsigned seekResumes = 0;        // resumes that set the block's address
};

struct SessionEvent {
  enum class Kind { StepStarted, Note, Finished } kind = Kind::StepStarted;
  SessionStep step = SessionStep::Reboot;
  std::string text;  // Note: what happened; Finished: empty or the error
};

enum class SessionOutcome { Running, Succeeded, Failed };

namespace session {
class Core;
}  // namespace session

class DeviceSession {
 public:
  explicit DeviceSession(SessionConfig config);
  ~DeviceSession();
  DeviceSession(const DeviceSession &) = delete;
  DeviceSession &operator=(const DeviceSession &) = delete;

  void Start(std::int64_t nowMs);
  void OnDatagram(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnTime(std::int64_t nowMs);

  bool WantsBackup() const;
  const std::vector<unsigned char> &ReadBackData() const;
  void BackupSaved(bool ok, const std::string &error, std::int64_t nowMs);

  bool PopDatagram(SessionDatagram *out);
  std::int64_t NextWakeMs() const;  // -1 when no timer is armed
  bool PopEvent(SessionEvent *out);

  SessionOutcome Outcome() const;
  SessionStep Step() const;  // the current step, or the one the run ended in
  const std::string &Error() const;
  const SessionProgress &Progress() const;
  // The first address where the device differs from the image, -1 if none seen.
  long FirstDifference() const;

 private:
  std::unique_ptr<session::Core> core_;  // link/src/session/core.h
};

}  // namespace pelk
