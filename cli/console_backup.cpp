#include "console_backup.h"

#include <cstdio>

#include "console_log.h"
#include "pelk/backup_writer.h"

bool BackupReadBack(const char *data, unsigned length) {
  Log(CL_INFO, "Read from flash %d bytes", static_cast<int>(length));
  const pelk::BackupResult result =
      pelk::SaveBackupFile(reinterpret_cast<const unsigned char *>(data), length);
  if (!result.ok) {
    // A backup that is not complete is no backup: the same words as an open failure.
    std::fprintf(stderr, "Cannot open file: %s\n", result.fileName.c_str());
    return false;
  }
  return true;
}
