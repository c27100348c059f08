// The two values of flasher-gui that are settings rather than fixed texts,
// kept in the toolkit's per-user configuration file (~/.flasher-gui).
#pragma once

#include <wx/string.h>

struct GuiSettings {
  wxString statusText;     // the status bar's text at start
  wxString readCommunity;  // the SNMP read community
};

// Defaults: a neutral address of our own and the usual read community.
GuiSettings DefaultGuiSettings();

// Reads the settings; a missing file or key gives the default.
GuiSettings LoadGuiSettings();
