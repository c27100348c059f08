// The real flasher-gui on the test display: the language its command line
// selects, and a close request that ends the program.
#include <chrono>
#include <thread>

#include "guitest.h"
#include "x_windows.h"

namespace pelk::guitest {
namespace {

struct ProgramCase {
  std::vector<std::string> args;
  const char *title;
  const char *stderrHas;  // the parser's complaint, if any
};

unsigned long WaitForWindow(const std::string &title, long pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const unsigned long window = FindTopLevelWindow(title, pid)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

TEST(ProgramTest, CommandLinePicksTheLanguageAndTheCloseBoxEndsTheProgram) {
  if (!SkipReason().empty()) GTEST_SKIP() << SkipReason();
  const ProgramCase cases[] = {
      {{}, u8"Velmar Прошивка", ""},
      {{"-eng"}, "Velmar flasher", ""},
      {{"-eng", "firmware.hex"}, u8"Velmar Прошивка", "Unexpected parameter 'firmware.hex'"},
      {{"--eng"}, u8"Velmar Прошивка", "Unknown long option 'eng'"},
  };
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args.back());
    std::vector<std::string> argv = {PELK_FLASHER_GUI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // In this process's namespace and display. A sanitizer build's leak check
    // at exit would only list the toolkit's own caches (fontconfig): off.
    testbed::Process program(argv, {"", "", {"ASAN_OPTIONS=detect_leaks=0"}});
    ASSERT_TRUE(program.Start()) << program.Error();
    const unsigned long window = WaitForWindow(c.title, long(program.Pid()), 10000);
    ASSERT_NE(window, 0u) << program.Stderr();
    EXPECT_NE(program.Stderr().find(c.stderrHas), std::string::npos) << program.Stderr();
    ASSERT_TRUE(RequestClose(window));
    const testbed::ProcessResult result = program.Wait(30000);
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  }
}

}  // namespace
}  // namespace pelk::guitest
