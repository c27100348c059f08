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

// "fw-YYYY-MM-DD-hh-mm-ss.back" for the given local time.
std::string BackupFileName(const std::tm &localTime);

struct BackupResult {
  bool ok = false;
  std::string fileName;  // the name tried, also on failure
  int error = 0;         // errno of the failed step, 0 on success
};

// Writes data as a time-stamped backup in the current directory and makes
// sure it is complete on disk (flushed, synced, closed) before returning ok.
BackupResult SaveBackupFile(const unsigned char *data, unsigned n, const std::tm &localTime);
// Same, stamped with the current local time.
BackupResult SaveBackupFile(const unsigned char *data, unsigned n);

}  // namespace pelk
