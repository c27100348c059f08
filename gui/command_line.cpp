/*
 * Asks wxWidgets' parser, whose Parse gives 0 only on success, before looking up the switch.
 */
#include "command_line.h"

#include <wx/cmdline.h>

bool EnglishRequested(int argc, wxChar **argv) {
  wxCmdLineParser parser(argc, argv);
  parser.AddSwitch(wxT("eng"), wxEmptyString, wxEmptyString, wxCMD_LINE_PARAM_OPTIONAL);
  return parser.Parse(false) == 0 && parser.Found(wxT("eng"));
}
