// The GUI tests' main: namespace pair, Xvfb and wxWidgets, then the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "guitest.h"
#include "wx_session.h"
#include "xvfb_display.h"

// fontconfig keeps its font caches until the process ends; in the sanitizer
// build LeakSanitizer is told to leave those, and only those, alone.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace pelk::guitest {
namespace {

struct Environment {
  std::string skipReason = "test environment not set up";
  std::unique_ptr<testbed::NetnsPair> net;
  std::unique_ptr<testbed::NetnsScope> inHost;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<testbed::TempDir> home;
  bool wxStarted = false;
};

Environment &Env() {
  static Environment env;
  return env;
}

bool OnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::string SetUpEnvironment(int argc, char **argv) {
  Environment &env = Env();
  std::string why;
  if (!testbed::NamespacesAvailable(&why)) return "needs network namespaces: " + why;
  if (!OnPath("Xvfb")) return "needs Xvfb (Debian package xvfb)";

  env.net = std::make_unique<testbed::NetnsPair>();
  if (!env.net->Ok()) return "cannot make the namespace pair: " + env.net->Error();
  // Before wxWidgets and its threads exist: everything after lives here.
  env.inHost = std::make_unique<testbed::NetnsScope>(env.net->HostNs());
  if (!env.inHost->Ok()) return "cannot enter the host namespace";

  env.xvfb = std::make_unique<XvfbDisplay>();
  const std::string xvfbError = env.xvfb->Start();
  if (!xvfbError.empty()) return "cannot start Xvfb: " + xvfbError;
  setenv("DISPLAY", env.xvfb->Name().c_str(), 1);

  env.home = std::make_unique<testbed::TempDir>("pelk-guihome");
  chmod(env.home->Path().c_str(), 0755);
  setenv("HOME", env.home->Path().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test display

  (void)argc;
  const std::string toolkitError = StartToolkit(argv[0]);
  if (!toolkitError.empty()) return toolkitError;
  env.wxStarted = true;
  return "";
}

void TearDownEnvironment() {
  Environment &env = Env();
  if (env.wxStarted) StopToolkit();
  env.xvfb.reset();
  env.inHost.reset();
  env.net.reset();
  env.home.reset();
}

}  // namespace

const std::string &SkipReason() { return Env().skipReason; }
testbed::NetnsPair &Net() { return *Env().net; }
const std::string &HomeDir() { return Env().home->Path(); }

}  // namespace pelk::guitest

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display and no namespaces.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  pelk::guitest::Env().skipReason = pelk::guitest::SetUpEnvironment(argc, argv);
  const int result = RUN_ALL_TESTS();
  pelk::guitest::TearDownEnvironment();
  return result;
}
