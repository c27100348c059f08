#include "wine.h"

#include <unistd.h>

#include "process.h"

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
  if (access(exe.c_str(), R_OK) != 0) {
    *why = exe + " is not built (sudo ./setup.sh --windows)";
    return false;
  }
  // The template checked (or made) once per test program: a Wine that
  // cannot make one is said in wine-run.sh's one line, not in each case.
  static const std::string kTemplateTrouble = [] {
    const ProcessResult result = Process({PELK_WINE_RUN, "--prepare"}).Run(300000);
    if (result.exited && result.exitStatus == 0) return std::string();
    const std::string line = result.err.substr(0, result.err.find('\n'));
    return line.empty() ? "windows/wine-run.sh --prepare: " + result.Describe() : line;
  }();
  if (!kTemplateTrouble.empty()) {
    *why = kTemplateTrouble;
    return false;
  }
  return true;
}

}  // namespace pelk::testbed
