// flasher-cli: writes an Intel HEX firmware file into a PELK device over UDP,
// keeping a backup of the old flash in the current directory.
#include <cstdio>
#include <string>
#include <vector>

#include "console_loader.h"
#include "console_log.h"
#include "console_params.h"
#include "console_platform.h"
#include "console_run.h"

int main(int argc, char **argv) {
  // Every text shows at once and in order with standard error.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  PrepareConsole();

  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char *> utf8Argv;
  for (std::string &arg : args) utf8Argv.push_back(&arg[0]);
  utf8Argv.push_back(nullptr);
  argc = static_cast<int>(args.size());
  argv = utf8Argv.data();

  switch (ParseConsoleParams(argc, argv)) {
    case kParamsStop:
      return 0;
    case kParamsRefused:
      return 1;
    default:
      break;
  }

  const LoadResult loaded = LoadFile(argv[1]);
  if (loaded.status == LoadStatus::Unusable) return 1;
  Log(CL_INFO, "File loaded %d bytes", loaded.length);
  if (loaded.status == LoadStatus::Failed) return 1;

  return FlasherInit();
}
