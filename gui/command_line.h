// The program's only option: the switch "eng" for English texts.
#pragma once

#include <wx/chartype.h>

// True when the arguments (argv[0] being the program) parse without error
// and hold the switch "eng". A failed parse is reported through the
// toolkit's message output, and the window then stays Russian.
bool EnglishRequested(int argc, wxChar **argv);
