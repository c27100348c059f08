// pelk-station's entry: the operator's window on a released configuration,
// or with --engineering the configuration editor.
// The station's headers come first: on Windows <wx/app.h> brings in COM's
// headers, whose macro "interface" would rename the slots' field of that name.
#include "command_line.h"
#include "engineering_frame.h"
#include "station_frame.h"

#include <wx/app.h>

namespace pelk::stationgui {

class StationApp : public wxApp {
 public:
  bool OnInit() override {
    // The base class's OnInit is not called: the options are our own.
    SetAppName(wxT("pelk-station"));
    const StationArguments arguments = ParseStationArguments(argc, argv);
    if (!arguments.ok) return false;
    wxFrame *frame = nullptr;
    if (arguments.engineering) {
      frame = new EngineeringFrame(!arguments.english, arguments.configPath);
    } else {
      StationWindowOptions options;
      options.russian = !arguments.english;
      options.configPath = arguments.configPath;
      options.startWhenLoaded = arguments.start;
      frame = new StationFrame(options);
    }
    SetTopWindow(frame);
    frame->Show(true);
    return true;
  }
};

}  // namespace pelk::stationgui

wxIMPLEMENT_APP(pelk::stationgui::StationApp);
