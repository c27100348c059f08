/*
 * Fills the process-wide image through the pelk hex reader and turns the reader's result into
 * console text and a LoadResult. Both entry points pass ConsoleImage to the reader first and then
 * go through Reported, so file and stream input share the same messages. Reported takes the length
 * from FlashMemUse, so it has to run after the read.
 */
#include "console_loader.h"

#include <cstdio>
#include <string>

#include "console_log.h"
#include "pelk/hex_file.h"
#include "pelk/printable_text.h"

// The three references below alias this object's fields, so a change made through either name
// shows in both.
pelk::FlashImage ConsoleImage;
char *&FlashMem = ConsoleImage.FlashMem;
unsigned &FlashMemSize = ConsoleImage.FlashMemSize;
int &FlashMemUse = ConsoleImage.FlashMemUse;

namespace {

LoadResult Failure(LoadStatus status) { return LoadResult{status, 0}; }

// The reader's outcome in the console's words.
LoadResult Reported(const pelk::HexFileResult &read, const char *path) {
  // Printed in addition to the status text; the switch alone decides the result.
  if (read.readFailed) std::fprintf(stderr, "file read error in line %d", read.lineNumber);
  switch (read.status) {
    case pelk::HexFileStatus::Loaded:
      return LoadResult{LoadStatus::Loaded, FlashMemUse};
    case pelk::HexFileStatus::CannotOpen:
      std::fprintf(stderr, "Cannot open file: %s\n", path);
      return Failure(LoadStatus::Unusable);
    case pelk::HexFileStatus::NoRecord:
      std::fprintf(stderr, "\nThe firmware file holds no record: %s\n", path);
      return Failure(LoadStatus::Unusable);
    case pelk::HexFileStatus::FormatError:
      std::fprintf(stderr, "intel HEX format error in line %d: %s", read.lineNumber,
                   pelk::PrintableText(read.line).c_str());
      return Failure(LoadStatus::Unusable);
    // Failed, unlike Unusable, lets main print "File loaded 0 bytes" before it exits with 1.
    case pelk::HexFileStatus::ChecksumError:
      Log(CL_INFO, "%s", pelk::PrintableText(read.line).c_str());
      Log(CL_INFO, "\n");
      Log(CL_INFO, "HexCrcCulc = %02X need: 0x00\n", read.residual);
      Log(CL_ERROR, "Error CRC\n");
      return Failure(LoadStatus::Failed);
    case pelk::HexFileStatus::NoMemory:
      Log(CL_ERROR, "memmory allocated error");
      return Failure(LoadStatus::Failed);
  }
  return Failure(LoadStatus::Failed);
}

}  // namespace

LoadResult LoadFile(const char *path) { return Reported(pelk::ReadHexFile(path, ConsoleImage), path); }

LoadResult LoadFromStream(std::FILE *file, const char *path) {
  return Reported(pelk::ReadHexStream(file, ConsoleImage), path);
}
