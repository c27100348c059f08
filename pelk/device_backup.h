// A device's read-back saved as fw-ADDRESS-YYYY-MM-DD-hh-mm-ss.back, whole or
// not at all (written under a temporary name, synced, renamed).
#pragma once

#include <string>
#include <vector>

#include "pelk/backup_writer.h"

namespace pelk::app {

// Stamped with the current local time; directory empty: the current one.
BackupResult SaveDeviceBackup(const std::string &directory, const std::string &address,
                              const std::vector<unsigned char> &data);

// "cannot write the backup PATH: REASON"
std::string BackupErrorText(const BackupResult &result);

}  // namespace pelk::app
