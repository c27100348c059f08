// The whole program after the platform's set-up: arguments, devices,
// firmware, socket, the run and its exit status.
#pragma once

#include <string>
#include <vector>

namespace pelk::app {

constexpr int kExitAllDone = 0;     // every device verified (or backed up)
constexpr int kExitNothingSent = 1; // refused before anything was sent; also --help, --version: 0
constexpr int kExitSomeFailed = 2;  // at least one device failed; the output names it

// args[0] is the invocation name; texts in UTF-8.
int RunPelk(const std::vector<std::string> &args);

}  // namespace pelk::app
