/*
 * Writes a firmware image as Intel HEX text and gives it its final name only once it is complete.
 * The text goes to a neighbouring .part file, which is flushed, synced, closed and then renamed,
 * in that order. After a failure the later steps are skipped, except the close, and the partial
 * file is removed. The result carries the final path even when the write failed.
 */
#include "pelk/backup_writer.h"

#include <cerrno>
#include <cstdio>

#include "pelk/system_file.h"

namespace pelk {

namespace {
constexpr unsigned kBytesPerRecord = 16;
constexpr char kEndRecord[] = ":00000001FF\r\n";
}  // namespace

bool WriteIntelHex(std::FILE *out, const unsigned char *data, unsigned n) {
  unsigned sum = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (i % kBytesPerRecord == 0) {
      // The last record may be short: 20 bytes give one record of 16 and one of 4.
      const unsigned count = (n - i < kBytesPerRecord) ? n - i : kBytesPerRecord;
      if (std::fprintf(out, ":%02X%04X%02X", count, i, 0u) < 0) return false;
      sum = (count + (i >> 8) + (i & 0xFF)) & 0xFF;
    }
    if (std::fprintf(out, "%02X", data[i]) < 0) return false;
    sum = (sum + data[i]) & 0xFF;
    if (i % kBytesPerRecord == kBytesPerRecord - 1 || i == n - 1) {
      // The checksum brings the record's byte sum to 0 modulo 256: a lone byte 41 at address 0
      // sums to 42 hex and ends in BE.
      if (std::fprintf(out, "%02X\r\n", (256 - sum) & 0xFF) < 0) return false;
    }
  }
  return std::fputs(kEndRecord, out) >= 0;
}

std::string BackupFileName(const std::tm &t, const std::string &device) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d.back", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return device.empty() ? "fw-" + std::string(stamp) : "fw-" + device + "-" + stamp;
}

std::string TemporaryBackupName(const std::string &finalPath) { return finalPath + ".part"; }

BackupResult WriteBackupFile(const std::string &directory, const std::string &fileName,
                             const unsigned char *data, unsigned n) {
  BackupResult result;
  result.fileName = directory.empty() ? fileName : directory + "/" + fileName;
  const std::string temporary = TemporaryBackupName(result.fileName);
  std::FILE *out = OpenFile(temporary.c_str(), "wb");
  if (out == nullptr) {
    result.error = errno;
    return result;
  }
  // The backup is the only copy of the device's old firmware once the erase
  // has run: every failure up to the rename counts.
  bool written = WriteIntelHex(out, data, n) && std::fflush(out) == 0;
  // Saved at once, since the close and the removal below may change errno.
  if (!written) result.error = errno;
  if (written && !SyncFile(out)) {
    written = false;
    result.error = errno;
  }
  // The stream is closed even after a failure, but the first error is the one kept.
  if (std::fclose(out) != 0 && written) {
    written = false;
    result.error = errno;
  }
  if (written && !ReplaceWithFile(temporary.c_str(), result.fileName.c_str())) {
    written = false;
    result.error = errno;
  }
  if (!written) RemoveFile(temporary.c_str());
  result.ok = written;
  return result;
}

BackupResult SaveBackupFile(const unsigned char *data, unsigned n, const std::tm &localTime) {
  return WriteBackupFile(std::string(), BackupFileName(localTime), data, n);
}

BackupResult SaveBackupFile(const unsigned char *data, unsigned n) {
  return SaveBackupFile(data, n, LocalTime(std::time(nullptr)));
}

}  // namespace pelk
