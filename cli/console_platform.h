// What the console program needs of its platform: the arguments as UTF-8
// texts and standard streams that pass every byte through unchanged.
#pragma once

#include <string>
#include <vector>

// The program's arguments in UTF-8, the invocation name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// Standard output and error write the program's bytes as they are (no line
// end translation); a console shows the colour escapes as colours.
void PrepareConsole();
