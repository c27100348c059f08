#include "console_loader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "console_log.h"
#include "pelk/hex_record_loop.h"
#include "pelk/printable_text.h"
#include "pelk/system_file.h"

pelk::FlashImage ConsoleImage;
char *&FlashMem = ConsoleImage.FlashMem;
unsigned &FlashMemSize = ConsoleImage.FlashMemSize;
int &FlashMemUse = ConsoleImage.FlashMemUse;

namespace {

constexpr int kLineBufferSize = 1024;  // longer lines are read in pieces

struct FileCloser {
  std::FILE *file;
  ~FileCloser() { std::fclose(file); }
};

LoadResult Failure(LoadStatus status) { return LoadResult{status, 0}; }

// A directory, a device or a pipe is no firmware file, even where the system
// opens it for reading; a path that does not exist is left to the open. Looked
// at before the open too, so that a pipe without a writer cannot block it.
bool NoRegularFile(const char *path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// The line as read, with bytes that a terminal would obey shown as \xHH.
std::string Shown(const char *line) { return pelk::PrintableText(line, std::strlen(line)); }

}  // namespace

LoadResult LoadFile(const char *path) {
  // Byte mode: the lines reach the record loop exactly as they are in the file.
  std::FILE *file = NoRegularFile(path) ? nullptr : pelk::OpenFile(path, "rb");
  if (file && !pelk::IsDiskFile(file)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    std::fprintf(stderr, "Cannot open file: %s\n", path);
    return Failure(LoadStatus::Unusable);
  }
  FileCloser closer{file};
  return LoadFromStream(file, path);
}

LoadResult LoadFromStream(std::FILE *file, const char *path) {
  FlashMemUse = 0;
  pelk::HexRecordLoop loop(ConsoleImage);
  char line[kLineBufferSize];
  for (int lineNumber = 1; !std::feof(file); ++lineNumber) {
    if (!std::fgets(line, sizeof line, file)) {
      std::fprintf(stderr, "file read error in line %d", lineNumber);
      if (lineNumber == 1) {
        // Flashing an empty file would erase the device and write nothing.
        std::fprintf(stderr, "\nThe firmware file holds no record: %s\n", path);
        return Failure(LoadStatus::Unusable);
      }
      break;
    }
    const pelk::RecordResult result = loop.FeedLine(line, std::strlen(line));
    switch (result.status) {
      case pelk::RecordStatus::Continue:
        continue;
      case pelk::RecordStatus::Finished:
        return LoadResult{LoadStatus::Loaded, FlashMemUse};
      case pelk::RecordStatus::FormatError:
        std::fprintf(stderr, "intel HEX format error in line %d: %s", lineNumber, Shown(line).c_str());
        return Failure(LoadStatus::Unusable);
      case pelk::RecordStatus::ChecksumError:
        Log(CL_INFO, "%s", Shown(line).c_str());
        Log(CL_INFO, "\n");
        Log(CL_INFO, "HexCrcCulc = %02X need: 0x00\n", result.residual);
        Log(CL_ERROR, "Error CRC\n");
        return Failure(LoadStatus::Failed);
      case pelk::RecordStatus::NoMemory:
        Log(CL_ERROR, "memmory allocated error");
        return Failure(LoadStatus::Failed);
    }
  }
  return LoadResult{LoadStatus::Loaded, FlashMemUse};
}
