// A fixture's power command (a relay, a PoE port), run by the system's shell
// without waiting for it: the station's loop asks whether it ended, and
// kills it when its time limit passes. The command comes from the station's
// released configuration, as an operator would type it. What it writes goes
// to the production log, never to the station's own standard output, which
// may carry --json-lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace pelk::station {

// At most this much of a command's output is kept.
constexpr std::size_t kCommandOutputBytes = 4096;

struct CommandOutput {
  std::string text;        // standard output and error as written, up to kCommandOutputBytes
  bool truncated = false;  // it wrote more
};

class RunningCommand {
 public:
  virtual ~RunningCommand() = default;  // kills the command (and what it started) if still running
  // Never waits. True once the command ended; *exitCode is its status
  // (nonzero also when it was killed by a signal).
  virtual bool Ended(int *exitCode) = 0;
  virtual void Kill() = 0;
  // What it wrote so far (all of it once it ended or was killed). A command
  // that captures nothing (a test's) has none.
  virtual CommandOutput Output() { return {}; }
};

// Linux: /bin/sh -c COMMAND in a process group of its own; Windows:
// cmd.exe /c COMMAND in a job object. Standard input is empty; standard
// output and error go to a pipe the station reads. Null with *error when it
// cannot be started.
std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error);

}  // namespace pelk::station
