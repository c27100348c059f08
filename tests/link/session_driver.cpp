/*
 * Plays a session against a simulated device on a clock that jumps from one due moment to the
 * next, so no real time passes. Requests and replies wait in one queue sorted by arrival time;
 * each turn drains the session's output, moves the clock, delivers what is due and then fires the
 * timer. All that was sent or reported is gathered in a RunResult, whose helpers let tests check
 * the order and number of commands.
 */
#include "session_driver.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

namespace pelk_test {

std::string RunResult::Commands() const {
  std::string text;
  // An empty datagram still yields a character, so a position in the text equals an index into
  // sent.
  for (const SentDatagram &d : sent) text += d.bytes.empty() ? '?' : static_cast<char>(d.bytes[0]);
  return text;
}

namespace {

// Backtracking match of the whole text. For "ggE" against "g+E", the first g is taken, "E" fails
// on the second g, that g is taken too, and then "E" fits.
bool Match(const char *text, const char *pattern) {
  if (*pattern == '\0') return *text == '\0';
  const char letter = *pattern;
  const char repeat = pattern[1];
  if (repeat == '+' || repeat == '*') {
    const char *rest = pattern + 2;
    const char *t = text;
    if (repeat == '+') {
      if (*t != letter) return false;
      ++t;
    }
    for (;; ++t) {
      if (Match(t, rest)) return true;
      // The terminator never equals the letter, so t cannot run past the end of the text.
      if (*t != letter) return false;
    }
  }
  return *text == letter && Match(text + 1, pattern + 1);
}

}  // namespace

bool RunResult::CommandsMatch(const std::string &pattern) const {
  return Match(Commands().c_str(), pattern.c_str());
}

unsigned RunResult::Count(unsigned char command) const {
  return static_cast<unsigned>(std::count_if(sent.begin(), sent.end(), [&](const SentDatagram &d) {
    return !d.bytes.empty() && d.bytes[0] == command;
  }));
}

bool RunResult::HasNote(const std::string &part) const {
  return std::any_of(events.begin(), events.end(), [&](const pelk::SessionEvent &e) {
    return e.kind == pelk::SessionEvent::Kind::Note && e.text.find(part) != std::string::npos;
  });
}

std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  // The mask keeps generated bytes distinct from the 0xFF the tests use for erased flash.
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random() & 0x7F);
  return bytes;
}

pelk::SessionConfig TestConfig(pelk::SessionJob job, std::vector<unsigned char> image) {
  pelk::SessionConfig config;
  config.job = job;
  config.image = std::move(image);
  return config;
}

RunResult Drive(pelk::DeviceSession &session, FakeDevice &device, const RunOptions &options) {
  return Drive(session, device, options, SendHook());
}

RunResult Drive(pelk::DeviceSession &session, FakeDevice &device, const RunOptions &options, const SendHook &onSend) {
  RunResult result;
  // Datagrams in flight: to the device (request) or to the session (reply),
  // ordered by arrival time and then by the order they were made.
  struct InFlight {
    bool toDevice;
    std::uint16_t port;
    std::size_t index;
    std::vector<unsigned char> bytes;
  };
  // Insertion places equal keys after those already there, which keeps datagrams due at the same
  // millisecond in order.
  std::multimap<std::int64_t, InFlight> flight;
  std::int64_t now = 0;
  session.Start(now);
  while (session.Outcome() == pelk::SessionOutcome::Running && now <= options.limitMs) {
    pelk::SessionDatagram out;
    while (session.PopDatagram(&out)) {
      const std::size_t index = result.sent.size();
      result.sent.push_back({now, out.port, out.bytes});
      // The hook runs before the datagram is queued, so a fault set for this index is in place
      // when the device receives it.
      if (onSend) onSend(index, out.bytes, now);
      if (device.log != nullptr) {
        std::string line = std::to_string(now) + " send #" + std::to_string(index) + " " +
                           static_cast<char>(out.bytes.empty() ? '?' : out.bytes[0]);
        if (out.bytes.size() >= 4) line += std::to_string(out.bytes[1] * 256u + out.bytes[2]);
        device.Log(line);
      }
      flight.insert({now + device.replyDelayMs, {true, out.port, index, out.bytes}});
    }
    pelk::SessionEvent event;
    while (session.PopEvent(&event)) {
      if (device.log != nullptr && event.kind == pelk::SessionEvent::Kind::Note)
        device.Log(std::to_string(now) + " note: " + event.text);
      result.events.push_back(event);
    }
    if (session.WantsBackup()) {
      result.backupAsked = true;
      result.backup = session.ReadBackData();
      session.BackupSaved(options.backupSucceeds, options.backupSucceeds ? "" : "disk full", now);
      // Start the turn again so that whatever the answer led to is drained, and the outcome
      // checked, before the clock moves.
      continue;
    }
    const std::int64_t wake = session.NextWakeMs();
    std::int64_t next = wake;
    // A negative wake means no timer is set. With a wake at 50 and an arrival at 40, the clock
    // goes to 40.
    if (!flight.empty() && (next < 0 || flight.begin()->first < next)) next = flight.begin()->first;
    if (next < 0) break;  // nothing will ever happen again
    now = std::max(now, next);
    // Everything due now first: requests reach the device, replies the session.
    while (!flight.empty() && flight.begin()->first <= now) {
      InFlight item = flight.begin()->second;
      // Removed before delivery, because replies are inserted into the same queue; one due by now
      // is delivered in this same pass.
      flight.erase(flight.begin());
      if (item.toDevice) {
        std::vector<Delivery> replies;
        device.Receive(item.port, item.bytes, item.index, now, &replies);
        for (Delivery &d : replies) flight.insert({d.atMs, {false, 0, 0, std::move(d.bytes)}});
      } else {
        if (device.log != nullptr) {
          std::string line = std::to_string(now) + " recv " + std::to_string(item.bytes.size()) + " bytes";
          if (item.bytes.size() == 1) line += item.bytes[0] == 0x0D ? " CR" : " '" + std::string(1, static_cast<char>(item.bytes[0])) + "'";
          if (item.bytes.size() > 1) {
            // A read reply's bytes, to follow where it was placed.
            for (const unsigned char c : item.bytes) {
              char hex[4];
              std::snprintf(hex, sizeof hex, " %02x", c);
              line += hex;
            }
          }
          device.Log(line);
        }
        session.OnDatagram(item.bytes.data(), item.bytes.size(), now);
      }
    }
    // The wake time is asked for again because a reply just delivered may have moved or cancelled
    // the timer.
    if (session.NextWakeMs() >= 0 && now >= session.NextWakeMs()) session.OnTime(now);
  }
  pelk::SessionDatagram out;
  while (session.PopDatagram(&out)) {
    // The last requests still reach the device (an 'E' restarts it).
    result.sent.push_back({now, out.port, out.bytes});
    std::vector<Delivery> ignored;
    // The loop is over, so these skip the queue and their replies are dropped.
    device.Receive(out.port, out.bytes, result.sent.size() - 1, now + device.replyDelayMs, &ignored);
  }
  // Collects events raised by the last delivery or timer, which ended the loop before they could
  // be drained.
  pelk::SessionEvent event;
  while (session.PopEvent(&event)) result.events.push_back(event);
  result.outcome = session.Outcome();
  result.step = session.Step();
  result.error = session.Error();
  result.firstDifference = session.FirstDifference();
  result.progress = session.Progress();
  result.endMs = now;
  return result;
}

}  // namespace pelk_test
