#include "pelk/hex_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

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

// Feeds lines from nextLine (fgets' contract: false at the end or on a read
// error, else a line of at most size - 1 bytes) to the record loop.
template <typename NextLine, typename AtEnd>
HexFileResult ReadLines(NextLine nextLine, AtEnd atEnd, FlashImage &image) {
  image.FlashMemUse = 0;
  HexRecordLoop loop(image);
  char line[kLineBufferSize];
  for (int lineNumber = 1; !atEnd(); ++lineNumber) {
    if (!nextLine(line, static_cast<int>(sizeof line))) {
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

std::FILE *OpenHexFile(const char *path) {
  std::FILE *file = NoRegularFile(path) ? nullptr : OpenFile(path, "rb");
  if (file && !IsDiskFile(file)) {
    std::fclose(file);
    file = nullptr;
  }
  return file;
}

}  // namespace

HexFileResult ReadHexFile(const char *path, FlashImage &image) {
  std::FILE *file = OpenHexFile(path);
  if (!file) return Ended(HexFileStatus::CannotOpen, 0);
  FileCloser closer{file};
  return ReadHexStream(file, image);
}

HexFileResult ReadHexStream(std::FILE *file, FlashImage &image) {
  return ReadLines([file](char *line, int size) { return std::fgets(line, size, file) != nullptr; },
                   [file] { return std::feof(file) != 0; }, image);
}

HexFileResult ReadHexFileBytes(const char *path, FlashImage &image, std::vector<unsigned char> *bytes) {
  bytes->clear();
  std::FILE *file = OpenHexFile(path);
  if (!file) return Ended(HexFileStatus::CannotOpen, 0);
  {
    FileCloser closer{file};
    unsigned char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    if (std::ferror(file)) {
      HexFileResult result = Ended(HexFileStatus::NoRecord, 1);
      result.readFailed = true;
      return result;
    }
  }
  // The lines as fgets cuts them from the same bytes, with its end-of-file
  // flag: set by a read that ran into the end.
  std::size_t at = 0;
  bool atEnd = false;
  const auto nextLine = [&](char *line, int size) {
    int length = 0;
    while (length < size - 1) {
      if (at == bytes->size()) {
        atEnd = true;
        break;
      }
      const char c = static_cast<char>((*bytes)[at++]);
      line[length++] = c;
      if (c == '\n') break;
    }
    line[length] = '\0';
    return length > 0;
  };
  return ReadLines(nextLine, [&] { return atEnd; }, image);
}

}  // namespace pelk
