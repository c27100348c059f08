// Intel HEX writer for flash read-backs: 16-byte data records from address 0,
// upper-case hex, CR LF line ends, one end record. Every file it writes loads
// again through HexRecordLoop byte for byte.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace pelk {

// Writes the records of n bytes (n <= 0x10000) to an open stream.
// Returns false when a write fails.
bool WriteIntelHex(std::FILE *out, const unsigned char *data, unsigned n);

// "fw-YYYY-MM-DD-hh-mm-ss.back" for the given local time; with a device,
// "fw-DEVICE-YYYY-...", so one folder holds many devices' backups of the
// same second.
std::string BackupFileName(const std::tm &localTime, const std::string &device = std::string());

struct BackupResult {
  bool ok = false;
  std::string fileName;  // the name tried, also on failure
  int error = 0;         // errno of the failed step, 0 on success
};

// Writes data as fileName in directory (empty: the current one) so that the
// name exists only for a complete file: the records go to a temporary file
// beside it, which is flushed, synced, closed and then renamed over the final
// name. Any failure removes the temporary file. result.fileName is the final
// path.
BackupResult WriteBackupFile(const std::string &directory, const std::string &fileName,
                             const unsigned char *data, unsigned n);

// The temporary name a backup is written under before its rename.
std::string TemporaryBackupName(const std::string &finalPath);

// Writes data as a time-stamped backup in the current directory
// (WriteBackupFile).
BackupResult SaveBackupFile(const unsigned char *data, unsigned n, const std::tm &localTime);
// Same, stamped with the current local time.
BackupResult SaveBackupFile(const unsigned char *data, unsigned n);

}  // namespace pelk
