/*
 * Loads an Intel HEX file into a flash image and copies its bytes out for the caller. The reader's
 * status, its end-record flag and the amount of data are checked in turn, and each refusal adds
 * its own text. *image is assigned only after all checks pass, so a refused file leaves it as it
 * was.
 */
#include "firmware_file.h"

#include "pelk/flash_image.h"
#include "pelk/hex_file.h"
#include "pelk/printable_text.h"

namespace pelk::app {
namespace {


// The line of a report, ending in exactly one newline.
std::string Line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Text quoted from the file may bring its own line end; ":00\r\n" comes out as ":00\n".
  return text + "\n";
}

}  // namespace

bool LoadFirmware(const std::string &path, std::vector<unsigned char> *image, std::string *error) {
  FlashImage loaded;
  const HexFileResult read = ReadHexFile(path.c_str(), loaded);
  const std::string name = PrintableText(path);
  const std::string where = " in line " + std::to_string(read.lineNumber);
  // Must come before the appends below: a read error and the status text can both be reported, in
  // that order.
  error->clear();
  if (read.readFailed) *error += Line("file read error" + where);
  switch (read.status) {
    case HexFileStatus::Loaded:
      break;
    case HexFileStatus::CannotOpen:
      *error += Line("Cannot open file: " + name);
      return false;
    case HexFileStatus::NoRecord:
      *error += Line("The firmware file holds no record: " + name);
      return false;
    case HexFileStatus::FormatError:
      *error += Line("intel HEX format error" + where + ": " + PrintableText(read.line));
      return false;
    case HexFileStatus::ChecksumError:
      *error += Line("intel HEX checksum error" + where + ": " + PrintableText(read.line));
      return false;
    case HexFileStatus::NoMemory:
      *error += Line("memory allocation error while reading " + name);
      return false;
  }
  // A file cut short before its end record is refused here, where
  // flasher-cli reports it and flashes what it read.
  if (!read.complete) {
    *error += Line("intel HEX file without an end record: " + name);
    return false;
  }
  // Records alone are not enough: a file with just an end record has nothing to flash or verify.
  if (loaded.FlashMemUse <= 0) {
    *error = Line("The firmware file holds no data: " + name);
    return false;
  }
  // The bytes are copied because loaded ends with this function.
  const auto *bytes = reinterpret_cast<const unsigned char *>(loaded.FlashMem);
  image->assign(bytes, bytes + loaded.FlashMemUse);
  return true;
}

}  // namespace pelk::app
