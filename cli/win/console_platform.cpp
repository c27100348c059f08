#include "console_platform.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "pelk/win/windows_text.h"

namespace {

void ColoursOn(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;  // a pipe or file
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

// The narrow argv is in the ANSI code page, which cannot hold every letter of
// a file name; the wide command line can.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(pelk::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

// Byte mode keeps "\n" a single LF, as on Linux; a console still starts a
// new line on it. The console is told the texts are UTF-8.
void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  ColoursOn(STD_OUTPUT_HANDLE);
  ColoursOn(STD_ERROR_HANDLE);
  SetConsoleOutputCP(CP_UTF8);
}
