// The toolkit for a test process, on the display DISPLAY names: a bare
// application object, toolkit messages to stderr, and a failed toolkit
// assertion failing the running test instead of opening a box.
#pragma once

#include <string>

namespace pelk::guitest {

// "" once wxWidgets runs, else why not.
std::string StartToolkit(char *argv0);
void StopToolkit();

}  // namespace pelk::guitest
