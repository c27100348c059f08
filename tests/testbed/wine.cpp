/*
 * Builds the path and argument list that start a Windows program under Wine, and reports through
 * *why what a skipping test should print.
 */
#include "wine.h"

#include <unistd.h>

namespace pelk::testbed {

std::string WindowsProgram(const std::string &exeName) {
  return std::string(PELK_WINDOWS_BIN) + "/" + exeName;
}

std::vector<std::string> WineCommand(const std::string &exe, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {PELK_WINE_RUN, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool WineAvailable(const std::string &exe, std::string *why) {
  if (access("/usr/lib/wine/wine64", X_OK) != 0 && access("/usr/bin/wine", X_OK) != 0) {
    *why = "Wine is not installed (sudo ./setup.sh --windows)";
    return false;
  }
  // The exe is handed to the runner as an argument, so being readable is enough.
  if (access(exe.c_str(), R_OK) != 0) {
    *why = exe + " is not built (sudo ./setup.sh --windows)";
    return false;
  }
  return true;
}

}  // namespace pelk::testbed
