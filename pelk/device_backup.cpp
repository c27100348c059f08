#include "device_backup.h"

#include <cstring>

#include "pelk/printable_text.h"
#include "pelk/system_file.h"

namespace pelk::app {

std::string DeviceBackupName(const std::string &address, const std::tm &localTime) {
  // flasher-cli's "fw-YYYY-..." with the device between: one folder can hold
  // the backups of many devices from the same second.
  return "fw-" + address + BackupFileName(localTime).substr(2);
}

BackupResult SaveDeviceBackup(const std::string &directory, const std::string &address,
                              const std::vector<unsigned char> &data) {
  const std::string name = DeviceBackupName(address, LocalTime(std::time(nullptr)));
  return WriteBackupFile(directory, name, data.data(), static_cast<unsigned>(data.size()));
}

std::string BackupErrorText(const BackupResult &result) {
  return "cannot write the backup " + PrintableText(result.fileName.data(), result.fileName.size()) + ": " +
         std::strerror(result.error);
}

}  // namespace pelk::app
