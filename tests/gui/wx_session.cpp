/*
 * Brings wxWidgets up and down around the tests without entering its main loop.
 */
#include "wx_session.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "wx_pump.h"

namespace pelk::guitest {
namespace {

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg) {
  ADD_FAILURE() << "wxWidgets assertion " << Utf8(cond) << " in " << Utf8(func) << " at "
                << Utf8(file) << ":" << line << ": " << Utf8(msg);
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

std::string StartToolkit(char *argv0) {
  // wxWidgets takes ownership and deletes the object during cleanup.
  wxApp::SetInstance(new TestApp());
  int wxArgc = 1;
  char *wxArgv[] = {argv0, nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return "wxWidgets could not start on the test display";
  wxSetAssertHandler(FailOnAssert);
  wxTheApp->CallOnInit();
  // SetActiveTarget hands back the previous target, which is now ours to delete; the message
  // output below works the same way.
  delete wxLog::SetActiveTarget(new wxLogStderr());
  delete wxMessageOutput::Set(new wxMessageOutputStderr());
  return "";
}

void StopToolkit() {
  // Lets windows already marked for deletion go while the toolkit still runs.
  Pump();
  wxTheApp->OnExit();
  wxEntryCleanup();
}

}  // namespace pelk::guitest
