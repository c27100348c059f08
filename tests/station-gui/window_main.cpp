// The station window tests' main: a private Xvfb and the toolkit, then the
// tests. The tests that run the engine make their own namespaces.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "temp_dir.h"
#include "window_harness.h"
#include "wx_session.h"
#include "xvfb_display.h"

// fontconfig keeps its font caches until the process ends; in the sanitizer
// build LeakSanitizer is told to leave those, and only those, alone.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace pelk::stationtest {
namespace {

std::string &Skip() {
  static std::string reason = "test environment not set up";
  return reason;
}

}  // namespace

const std::string &SkipReason() { return Skip(); }

}  // namespace pelk::stationtest

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  pelk::guitest::XvfbDisplay xvfb;
  pelk::testbed::TempDir home("pelk-station-guihome");
  std::string &skip = pelk::stationtest::Skip();
  const std::string xvfbError = xvfb.Start();
  bool started = false;
  if (!xvfbError.empty()) {
    skip = "cannot start Xvfb (Debian package xvfb): " + xvfbError;
  } else {
    setenv("DISPLAY", xvfb.Name().c_str(), 1);
    chmod(home.Path().c_str(), 0755);
    setenv("HOME", home.Path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test display
    skip = pelk::guitest::StartToolkit(argv[0]);
    started = skip.empty();
  }
  const int result = RUN_ALL_TESTS();
  if (started) pelk::guitest::StopToolkit();
  return result;
}
