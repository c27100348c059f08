// The application object of flasher-gui: builds the main window, reads the
// one switch "eng" and hands over to the event loop.
#pragma once

#include <wx/wx.h>

class projectFrmApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
};

wxDECLARE_APP(projectFrmApp);
