#include "station_image.h"

#include <filesystem>

#include "pelk/flash_image.h"
#include "pelk/hex_file.h"
#include "pelk/printable_text.h"
#include "pelk/sha256.h"

namespace pelk::station {
namespace {

// What is wrong with a read that did not give a whole image, or empty.
std::string Problem(const HexFileResult &read, const FlashImage &loaded) {
  const std::string line = "line " + std::to_string(read.lineNumber);
  if (read.status == HexFileStatus::CannotOpen) return "cannot be opened";
  if (read.status == HexFileStatus::NoMemory) return "does not fit in memory";
  if (read.status == HexFileStatus::FormatError) {
    std::string text = read.line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "is no Intel HEX: " + line + ": " + PrintableText(text);
  }
  if (read.status == HexFileStatus::ChecksumError) return "has a wrong checksum in " + line;
  if (read.readFailed && read.status == HexFileStatus::NoRecord) return "cannot be read or is empty";
  if (!read.complete) return "has no end record";
  if (loaded.FlashMemUse <= 0) return "holds no data";
  return std::string();
}

}  // namespace

bool LoadStationImage(const std::string &path, const std::string &pinnedSha256, StationImage *image,
                      std::string *error) {
  FlashImage loaded;
  std::vector<unsigned char> fileBytes;
  const HexFileResult read = ReadHexFileBytes(path.c_str(), loaded, &fileBytes);
  const std::string problem = Problem(read, loaded);
  if (!problem.empty()) {
    *error = "The image " + PrintableText(path) + " " + problem;
    return false;
  }
  StationImage result;
  result.path = path;
  result.name = std::filesystem::u8path(path).filename().u8string();
  result.fileSha256 = Sha256Hex(fileBytes.data(), fileBytes.size());
  if (!pinnedSha256.empty() && result.fileSha256 != pinnedSha256) {
    *error = "The image " + PrintableText(path) + " has SHA-256 " + result.fileSha256 + ", not the pinned " +
             PrintableText(pinnedSha256);
    return false;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(loaded.FlashMem);
  result.content.assign(bytes, bytes + loaded.FlashMemUse);
  result.contentSha256 = Sha256Hex(result.content.data(), result.content.size());
  result.pinned = !pinnedSha256.empty();
  *image = std::move(result);
  return true;
}

}  // namespace pelk::station
