/*
 * Fills the settings with built-in defaults and then lets the configuration file replace them key
 * by key, so either value can be stored without the other.
 */
#include "settings.h"

#include <wx/fileconf.h>

namespace {
const wxChar kConfigName[] = wxT("flasher-gui");
const wxChar kStatusTextKey[] = wxT("StatusText");
const wxChar kSnmpCommunityKey[] = wxT("SnmpCommunity");
}  // namespace

GuiSettings DefaultGuiSettings() {
  GuiSettings s;
  s.statusText = wxT("www.example.com");
  s.readCommunity = wxT("public");
  return s;
}

GuiSettings LoadGuiSettings() {
  GuiSettings s = DefaultGuiSettings();
  // Read-only use: nothing is written back, so a missing file stays missing.
  wxFileConfig config(kConfigName, wxEmptyString, wxEmptyString, wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  // The field's present value doubles as the fallback, so DefaultGuiSettings stays the only source
  // of defaults.
  config.Read(kStatusTextKey, &s.statusText, s.statusText);
  config.Read(kSnmpCommunityKey, &s.readCommunity, s.readCommunity);
  return s;
}
