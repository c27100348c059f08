// The console firmware loader: reads an Intel HEX file line by line into the
// process-wide flash image and reports each outcome in the console's words.
#pragma once

#include <cstdio>

#include "pelk/flash_image.h"

// The one flash image of flasher-cli, also reachable under its field names.
extern pelk::FlashImage ConsoleImage;
extern char *&FlashMem;
extern unsigned &FlashMemSize;
extern int &FlashMemUse;

enum class LoadStatus {
  Loaded,    // the image holds the file; FlashMemUse is its length
  Failed,    // checksum error or no memory: reported, nothing to flash
  Unusable,  // cannot open, malformed or empty: reported on stderr, end at once
};

struct LoadResult {
  LoadStatus status = LoadStatus::Unusable;
  int length = 0;  // FlashMemUse when loaded, else 0
};

LoadResult LoadFile(const char *path);
// The same for a file already open; path only names it in the reports.
LoadResult LoadFromStream(std::FILE *file, const char *path);
