/*
 * Names a backup after the current local time and the device's address, and hands the bytes to the
 * backup writer. BackupErrorText words a failed result; its error must be an errno value for
 * strerror.
 */
#include "device_backup.h"

#include <cstring>

#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk::app {

BackupResult SaveDeviceBackup(const std::string &directory, const std::string &address,
                              const std::vector<unsigned char> &data) {
  const std::string name = BackupFileName(LocalTime(std::time(nullptr)), address);
  return WriteBackupFile(directory, name, data.data(), static_cast<unsigned>(data.size()));
}

std::string BackupErrorText(const BackupResult &result) {
  return "cannot write the backup " + PrintableText(result.fileName) + ": " +
         std::strerror(result.error);
}

}  // namespace pelk::app
