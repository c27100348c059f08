// The GUI tests' main: namespace pair, Xvfb and wxWidgets, then the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "guitest.h"

namespace pelk::guitest {
namespace {

// A failed toolkit assertion fails the running test instead of opening a box.
void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg) {
  ADD_FAILURE() << "wxWidgets assertion " << Utf8(cond) << " in " << Utf8(func) << " at "
                << Utf8(file) << ":" << line << ": " << Utf8(msg);
}

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

struct Environment {
  std::string skipReason = "test environment not set up";
  std::unique_ptr<testbed::NetnsPair> net;
  std::unique_ptr<testbed::NetnsScope> inHost;
  std::unique_ptr<testbed::Process> xvfb;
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

// Starts Xvfb in the host namespace; it picks a free display and prints it.
std::string StartXvfb(Environment &env) {
  env.xvfb = std::make_unique<testbed::Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                               "1024x768x24"},
      testbed::ProcessOptions{env.net->HostNs(), "", {}});
  if (!env.xvfb->Start()) return "cannot start Xvfb: " + env.xvfb->Error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = env.xvfb->Stdout();
    if (out.find('\n') != std::string::npos) {
      const std::string display = ":" + out.substr(0, out.find('\n'));
      setenv("DISPLAY", display.c_str(), 1);
      return "";
    }
    if (!env.xvfb->Running()) return "Xvfb ended: " + env.xvfb->Wait(0).Describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "Xvfb printed no display in time";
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

  const std::string xvfbError = StartXvfb(env);
  if (!xvfbError.empty()) return xvfbError;

  env.home = std::make_unique<testbed::TempDir>("pelk-guihome");
  chmod(env.home->Path().c_str(), 0755);
  setenv("HOME", env.home->Path().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test display

  wxApp::SetInstance(new GuiTestApp());
  int wxArgc = 1;
  char *wxArgv[] = {argv[0], nullptr};
  (void)argc;
  if (!wxEntryStart(wxArgc, wxArgv)) return "wxWidgets could not start on the test display";
  env.wxStarted = true;
  wxSetAssertHandler(FailOnAssert);
  wxTheApp->CallOnInit();
  delete wxLog::SetActiveTarget(new wxLogStderr());
  delete wxMessageOutput::Set(new wxMessageOutputStderr());
  return "";
}

void TearDownEnvironment() {
  Environment &env = Env();
  if (env.wxStarted) {
    Pump();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  if (env.xvfb) env.xvfb->Terminate(2000);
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

wxIMPLEMENT_APP_NO_MAIN(pelk::guitest::GuiTestApp);

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display and no namespaces.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  pelk::guitest::Env().skipReason = pelk::guitest::SetUpEnvironment(argc, argv);
  const int result = RUN_ALL_TESTS();
  pelk::guitest::TearDownEnvironment();
  return result;
}
