#include "pelk/hex_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "pelk/hex_record_loop.h"
#include "pelk/system_file.h"

namespace pelk {
namespace {

constexpr int kLineBufferSize = 1024;  // longer lines are read in pieces

struct FileCloser {
  std::FILE *file;
  ~FileCloser() { std::fclose(file); }
};

// A path that does not exist is left to the open. Looked at before the open
// too, so that a pipe without a writer cannot block it.
bool NoRegularFile(const char *path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

HexFileResult Ended(HexFileStatus status, int lineNumber, const char *line = nullptr) {
  HexFileResult result;
  result.status = status;
  result.lineNumber = lineNumber;
  if (line != nullptr) result.line = line;
  return result;
}

}  // namespace

HexFileResult ReadHexFile(const char *path, FlashImage &image) {
  std::FILE *file = NoRegularFile(path) ? nullptr : OpenFile(path, "rb");
  if (file && !IsDiskFile(file)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) return Ended(HexFileStatus::CannotOpen, 0);
  FileCloser closer{file};
  return ReadHexStream(file, image);
}

HexFileResult ReadHexStream(std::FILE *file, FlashImage &image) {
  image.FlashMemUse = 0;
  HexRecordLoop loop(image);
  char line[kLineBufferSize];
  for (int lineNumber = 1; !std::feof(file); ++lineNumber) {
    if (!std::fgets(line, sizeof line, file)) {
      // Flashing an empty file would erase the device and write nothing.
      HexFileResult result = Ended(lineNumber == 1 ? HexFileStatus::NoRecord : HexFileStatus::Loaded, lineNumber);
      result.readFailed = true;
      return result;
    }
    const RecordResult record = loop.FeedLine(line, std::strlen(line));
    switch (record.status) {
      case RecordStatus::Continue:
        continue;
      case RecordStatus::Finished: {
        HexFileResult result = Ended(HexFileStatus::Loaded, lineNumber);
        result.complete = true;
        return result;
      }
      case RecordStatus::FormatError:
        return Ended(HexFileStatus::FormatError, lineNumber, line);
      case RecordStatus::ChecksumError: {
        HexFileResult result = Ended(HexFileStatus::ChecksumError, lineNumber, line);
        result.residual = record.residual;
        return result;
      }
      case RecordStatus::NoMemory:
        return Ended(HexFileStatus::NoMemory, lineNumber);
    }
  }
  return Ended(HexFileStatus::Loaded, 0);
}

}  // namespace pelk
