#include "pelk/backup_writer.h"

#include <cerrno>
#include <cstdio>

#include "pelk/system_file.h"

namespace pelk {

namespace {
constexpr unsigned kBytesPerRecord = 16;
constexpr char kEndRecord[] = ":00000001FF\r\n";
}  // namespace

// Each record is put together here and written at once: a printf per byte
// made a 56 KiB backup cost more than the read-back of 64 devices.
bool WriteIntelHex(std::FILE *out, const unsigned char *data, unsigned n) {
  static const char kDigits[] = "0123456789ABCDEF";
  char record[64];  // ":", count, up to 8 address digits, type, 16 bytes, sum, CR LF
  for (unsigned at = 0; at < n; at += kBytesPerRecord) {
    const unsigned count = (n - at < kBytesPerRecord) ? n - at : kBytesPerRecord;
    std::size_t length = 0;
    unsigned sum = 0;
    const auto put = [&](unsigned byte) {
      record[length++] = kDigits[(byte >> 4) & 0xF];
      record[length++] = kDigits[byte & 0xF];
      sum += byte;
    };
    record[length++] = ':';
    // Addresses past 0xFFFF take more digits, as "%04X" gives them.
    char address[2 * sizeof at];
    std::size_t digits = 0;
    for (unsigned rest = at; rest != 0 || digits < 4; rest >>= 4) address[digits++] = kDigits[rest & 0xF];
    put(count);
    while (digits > 0) record[length++] = address[--digits];
    sum += (at >> 8) + (at & 0xFF);
    put(0);  // data record
    for (unsigned i = 0; i < count; ++i) put(data[at + i]);
    put((256 - (sum & 0xFF)) & 0xFF);
    sum = 0;
    record[length++] = '\r';
    record[length++] = '\n';
    if (std::fwrite(record, 1, length, out) != length) return false;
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
