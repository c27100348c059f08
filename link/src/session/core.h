// What the session's units work over: the configuration, the wait policy,
// the timers, the request ledger, the progress and what goes out; the units
// (exchanges, read passes, erase and write); and the sequence of steps that
// device_session.cpp keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "pelk/device_session.h"
#include "pelk/exchange_waits.h"
#include "pelk/request_ledger.h"
#include "pelk/session_timers.h"
#include "session/exchanges.h"
#include "session/read_steps.h"
#include "session/seek_step.h"
#include "session/write_step.h"

namespace pelk::session {

// Bytes of an odd reply quoted in an error text.
constexpr std::size_t kQuotedBytes = 16;

std::string Hex4(std::size_t address);

class Core {
 public:
  explicit Core(SessionConfig sessionConfig);

  // The sequence of steps.
  void Start(std::int64_t nowMs);
  void OnTime(std::int64_t nowMs);
  void BackupSaved(bool ok, const std::string &text, std::int64_t nowMs);
  void EnterStep(SessionStep step, std::int64_t nowMs);
  void Note(const std::string &text);
  // The exchange in flight was answered: what it leads to.
  void OnAnswered(Exchange exchange, const unsigned char *data, std::size_t length, std::int64_t nowMs);
  // A verify found `address` to differ: fail, or another erase round.
  void OnDifference(std::size_t address, std::int64_t nowMs);
  void Restart(std::int64_t nowMs);
  void Fail(SessionStep failedAt, const std::string &text, std::int64_t nowMs);
  void Finish(bool restartConfirmed);
  bool Running() const { return outcome == SessionOutcome::Running; }

  SessionConfig config;
  ExchangeWaits waits;  // the three kinds' estimates and every wait
  SessionTimers timers;
  RequestLedger ledger;  // what each reply answers

  SessionOutcome outcome = SessionOutcome::Running;
  SessionStep step = SessionStep::Reboot;
  SessionStep failedStep = SessionStep::Done;
  bool failed = false;
  std::string error;
  SessionProgress progress;
  long firstDifference = -1;
  std::deque<SessionDatagram> outbox;
  std::deque<SessionEvent> events;
  bool started = false;
  unsigned blockSize = 0;
  std::size_t readBackLimit = 0;

  Exchanges exchanges{*this};
  ReadSteps reads{*this};
  WriteStep write{*this};
  SeekStep seek{*this};

 private:
  void AfterBlockSize(std::int64_t nowMs);
};

}  // namespace pelk::session
