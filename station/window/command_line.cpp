#include "command_line.h"

#include <wx/cmdline.h>

namespace pelk::stationgui {

StationArguments ParseStationArguments(int argc, wxChar **argv) {
  wxCmdLineParser parser(argc, argv);
  parser.AddSwitch(wxT("eng"), wxEmptyString, wxT("English texts"));
  parser.AddLongSwitch(wxT("engineering"), wxT("open, edit and save station configurations"));
  parser.AddLongSwitch(wxT("start"), wxT("start the station as soon as its configuration is loaded"));
  parser.AddParam(wxT("CONFIG.toml"), wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
  StationArguments arguments;
  arguments.ok = parser.Parse(true) == 0;
  if (!arguments.ok) return arguments;
  arguments.english = parser.Found(wxT("eng"));
  arguments.engineering = parser.Found(wxT("engineering"));
  arguments.start = parser.Found(wxT("start"));
  if (parser.GetParamCount() > 0) {
    const wxString given = parser.GetParam(0);  // the buffer below points into it
    const wxScopedCharBuffer path = given.utf8_str();
    arguments.configPath.assign(path.data(), path.length());
  }
  return arguments;
}

}  // namespace pelk::stationgui
