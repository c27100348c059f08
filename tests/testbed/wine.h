// Windows programs in the test bed: run under Wine (windows/wine-run.sh),
// each run with a Wine prefix of its own whose wineserver starts in the
// namespace the Process runs in, and is ended when the program ends.
//
//   std::string why;
//   if (!WineAvailable(WindowsProgram("flasher-gui.exe"), &why)) GTEST_SKIP() << why;
//   Process gui(WineCommand(WindowsProgram("flasher-gui.exe"), {"/eng"}),
//               {pair.HostNs(), workDir, {"DISPLAY=:7"}});
#pragma once

#include <string>
#include <vector>

namespace pelk::testbed {

// The path of a program the Windows build made (its bin/ folder).
std::string WindowsProgram(const std::string &exeName);
// The words that run exe with these arguments under Wine.
std::vector<std::string> WineCommand(const std::string &exe, const std::vector<std::string> &args = {});
// True when Wine and exe are there and Wine's template prefix is whole (or
// could be made); otherwise *why says in one line what is missing.
bool WineAvailable(const std::string &exe, std::string *why);

}  // namespace pelk::testbed
