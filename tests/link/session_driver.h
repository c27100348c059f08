// Runs a DeviceSession against a FakeDevice on a fake clock, as the program's
// event loop would: every datagram due is handed over before the timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_device.h"
#include "pelk/device_session.h"

namespace pelk_test {

struct SentDatagram {
  std::int64_t atMs;
  std::uint16_t port;
  std::vector<unsigned char> bytes;
};

struct RunResult {
  pelk::SessionOutcome outcome = pelk::SessionOutcome::Running;
  pelk::SessionStep step = pelk::SessionStep::Reboot;
  std::string error;
  long firstDifference = -1;
  pelk::SessionProgress progress;
  std::vector<SentDatagram> sent;
  std::vector<pelk::SessionEvent> events;
  std::vector<unsigned char> backup;  // what the session handed over to save
  bool backupAsked = false;
  std::int64_t endMs = 0;

  // The sent datagrams' first bytes as text, e.g. "XQPbAggg...E".
  std::string Commands() const;
  // Commands() against a pattern of command letters, each maybe followed
  // by '+' (one or more) or '*' (any number).
  bool CommandsMatch(const std::string &pattern) const;
  unsigned Count(unsigned char command) const;
  bool HasNote(const std::string &part) const;
};

struct RunOptions {
  bool backupSucceeds = true;
  std::int64_t limitMs = 600000;  // a run that is still going then is a hang
};

RunResult Drive(pelk::DeviceSession &session, FakeDevice &device, const RunOptions &options = {});
// The same, and `onSend` sees each datagram as it goes out (its index among
// those sent, its bytes, when) and may set its faults in `device`.
using SendHook = std::function<void(std::size_t index, const std::vector<unsigned char> &bytes, std::int64_t nowMs)>;
RunResult Drive(pelk::DeviceSession &session, FakeDevice &device, const RunOptions &options, const SendHook &onSend);

// `size` bytes below 0x80 from a seeded generator: an image or an old
// program whose blocks all differ.
std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed);

// A short default config for the tests: the given job and image.
pelk::SessionConfig TestConfig(pelk::SessionJob job, std::vector<unsigned char> image);

}  // namespace pelk_test
