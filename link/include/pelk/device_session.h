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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pelk/read_cursor.h"
#include "pelk/read_log.h"
#include "pelk/retransmit_timer.h"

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
  RetransmitTimer::Limits wait;  // adaptive wait: initial, floor, ceiling
  int eraseWaitMs = 5000;        // the erase's reply
  int rebootPauseMs = 500;       // after 'X', before the first 'Q'
  int bootDeadlineMs = 10000;    // from 'X' until the boot-loader must have answered
  int rebootResendMs = 2000;     // 'X' again while 'Q' stays unanswered this long
  int eraseRounds = 2;           // erase-and-write rounds before a bad block fails the run
};

struct SessionConfig {
  SessionJob job = SessionJob::Flash;
  std::vector<unsigned char> image;  // Flash, Verify: the bytes from address 0
  bool readBack = true;              // Flash: read back and back up before erasing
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
  unsigned ignored = 0;  // datagrams that fitted no request: empty, stale, foreign
  unsigned eraseRounds = 0;
};

struct SessionEvent {
  enum class Kind { StepStarted, Note, Finished } kind = Kind::StepStarted;
  SessionStep step = SessionStep::Reboot;
  std::string text;  // Note: what happened; Finished: empty or the error
};

enum class SessionOutcome { Running, Succeeded, Failed };

class DeviceSession {
 public:
  explicit DeviceSession(SessionConfig config);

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
  // What the request in flight (or about to go out) is.
  enum class Phase {
    Idle, RebootPause, Find, Programming, BlockSize,
    ReadBackRewind, ReadBackRead, BackupWait,
    Erase, WriteRewind, WriteBlock, ResumeRewind, ResumeRead,
    VerifyRewind, VerifyRead, Restart, Done,
  };
  enum class Timer { None, Pause, Reply, Quiet };

  // Exchanges.
  void Send(std::uint16_t port, std::vector<unsigned char> bytes);
  void Begin(Phase phase, std::vector<unsigned char> bytes, std::int64_t nowMs);
  void Transmit(std::int64_t nowMs);
  int WaitFor(Phase phase) const;
  bool Fits(const unsigned char *data, std::size_t length) const;
  bool Echo(const unsigned char *data, std::size_t length) const;
  void OnReply(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void OnNoReply(std::int64_t nowMs);
  void OnStray(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  void QuietThen(std::int64_t nowMs);

  // The run's steps.
  void EnterStep(SessionStep step);
  void Note(const std::string &text);
  void AfterBlockSize(std::int64_t nowMs);
  void StartErase(std::int64_t nowMs);
  void SendBlock(std::int64_t nowMs);
  void StartVerify(std::int64_t nowMs);
  void Rewind(Phase phase, std::int64_t nowMs);
  void ReadNext(std::int64_t nowMs);
  void OnRead(ReadCursor::Result result, const unsigned char *data, unsigned length,
              std::int64_t nowMs);
  void OnReadNoReply(std::int64_t nowMs);
  void Reached(std::size_t done);
  void OnReadUnanswered(std::size_t at, std::int64_t nowMs);
  bool ReadBackEnded();
  void Suspect(const char *why, std::int64_t nowMs);
  void Restart(std::int64_t nowMs);
  void Fail(SessionStep step, const std::string &error, std::int64_t nowMs);
  void Finish(bool restartConfirmed);
  const std::vector<unsigned char> &Reference() const;
  std::string Exhausted() const;

  SessionConfig config_;
  RetransmitTimer timer_;
  SessionOutcome outcome_ = SessionOutcome::Running;
  SessionStep step_ = SessionStep::Reboot;
  SessionStep failedStep_ = SessionStep::Done;
  bool failed_ = false;
  std::string error_;
  SessionProgress progress_;
  long firstDifference_ = -1;
  std::deque<SessionDatagram> outbox_;
  std::deque<SessionEvent> events_;

  Phase phase_ = Phase::Idle;
  Timer timerKind_ = Timer::None;
  std::int64_t wakeMs_ = -1;
  std::vector<unsigned char> request_;
  int sends_ = 0;               // of the request in flight
  std::int64_t sentMs_ = 0;
  std::string misfit_;          // the last reply that did not fit it, shown in errors
  std::vector<unsigned char> echo_;  // a read reply that repeats an earlier one, held back
  bool dirty_ = false;          // a stale reply may still be on its way
  bool eraseSent_ = false;
  std::int64_t bootDeadlineMs_ = 0;
  std::int64_t rebootSentMs_ = 0;

  unsigned blockSize_ = 0;
  std::size_t block_ = 0;       // Write: the block being written
  int blockSends_ = 0;          // sends of that block, resumes included
  int eraseRound_ = 0;

  ReadCursor cursor_;
  std::size_t readEnd_ = 0;     // where the current pass stops
  bool pristine_ = false;       // nothing odd since the last rewind
  int silentReads_ = 0;         // read requests in a row without a reply
  int stalls_ = 0;              // rewinds in a row that gained nothing
  bool gained_ = false;         // the pass proved or read something new
  std::size_t best_ = 0;        // the most bytes proved or read in this step
  std::vector<unsigned char> readBack_;
  std::size_t readBackLimit_ = 0;
  bool wantsBackup_ = false;
  std::vector<char> verified_;  // Verify: bytes a reply proved equal
  std::size_t unverified_ = 0;
  ReadLog log_;                 // the step's read requests, for odd replies
};

}  // namespace pelk
