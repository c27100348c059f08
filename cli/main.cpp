// flasher-cli: writes an Intel HEX firmware file into a PELK device over UDP,
// keeping a backup of the old flash in the current directory.
#include <cstdio>

#include "console_loader.h"
#include "console_log.h"
#include "console_params.h"
#include "console_run.h"

int main(int argc, char **argv) {
  // Every text shows at once and in order with standard error.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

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
