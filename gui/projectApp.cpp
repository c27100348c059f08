#include "projectApp.h"

#include "command_line.h"
#include "projectFrm.h"

wxIMPLEMENT_APP(projectFrmApp);

bool projectFrmApp::OnInit() {
  // The base class's OnInit is not called: "eng" is the only option known.
  projectFrm *frame = new projectFrm(nullptr, 1, wxT("project"), wxDefaultPosition, wxDefaultSize,
                                     wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
  SetTopWindow(frame);

  if (EnglishRequested(argc, argv)) frame->SetLangEng();

  frame->Show(true);
  return true;
}

int projectFrmApp::OnExit() { return 0; }
