// A fixture's power command (a relay, a PoE port), run by the system's shell
// without waiting for it: the station's loop asks whether it ended, and
// kills it when its time limit passes. The command comes from the station's
// released configuration, as an operator would type it.
#pragma once

#include <memory>
#include <string>

namespace pelk::station {

class RunningCommand {
 public:
  virtual ~RunningCommand() = default;  // kills the command (and what it started) if still running
  // Never waits. True once the command ended; *exitCode is its status
  // (nonzero also when it was killed by a signal).
  virtual bool Ended(int *exitCode) = 0;
  virtual void Kill() = 0;
};

// Linux: /bin/sh -c COMMAND in a process group of its own; Windows:
// cmd.exe /c COMMAND in a job object. Standard input is empty; output goes
// where the station's goes. Null with *error when it cannot be started.
std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error);

}  // namespace pelk::station
