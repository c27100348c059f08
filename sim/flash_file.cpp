/*
 * Loads flash contents from an Intel HEX file and saves them back. Reading feeds the lines one by
 * one to a HexRecordLoop, which fills a FlashImage that is then copied out. Writing goes to a
 * temporary file that replaces the target only once it is complete, so a failed save leaves the
 * previous file in place.
 */
#include "flash_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pelk/backup_writer.h"
#include "pelk/flash_image.h"
#include "pelk/hex_record_loop.h"

namespace pelk::sim {

namespace {
// Ignores the result of fclose, which is enough for reading; WriteHexFile closes its file itself
// to see it.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

bool ReadHexFile(const std::string &path, std::vector<unsigned char> *bytes, std::string *error) {
  File in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  FlashImage image;
  HexRecordLoop loop(image);
  std::string line;
  int lineNo = 0;
  bool done = false;
  while (!done) {
    line.clear();
    int c;
    while ((c = std::fgetc(in.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without a newline still gets fed; only an empty remainder ends the loop.
    if (c == EOF && line.empty()) break;
    ++lineNo;
    const RecordResult r = loop.FeedLine(line.data(), line.size());
    switch (r.status) {
      case RecordStatus::Continue:
        break;
      case RecordStatus::Finished:
        done = true;
        break;
      case RecordStatus::FormatError:
        *error = path + ": line " + std::to_string(lineNo) + " is no Intel HEX record";
        return false;
      case RecordStatus::ChecksumError:
        *error = path + ": line " + std::to_string(lineNo) + " has a wrong checksum";
        return false;
      case RecordStatus::NoMemory:
        *error = path + ": out of memory";
        return false;
    }
  }
  // The image is local, so its bytes are copied out. Every error returns earlier and leaves the
  // caller's vector as it was.
  const auto *data = reinterpret_cast<const unsigned char *>(image.FlashMem);
  bytes->assign(data, data + image.FlashMemUse);
  return true;
}

bool WriteHexFile(const std::string &path, const std::vector<unsigned char> &bytes,
                  std::string *error) {
  const std::string temp = path + ".tmp";
  File out(std::fopen(temp.c_str(), "wb"));
  if (!out) {
    *error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  // Flushing here brings out errors of still buffered data while errno can be saved.
  const bool written = WriteIntelHex(out.get(), bytes.data(), static_cast<unsigned>(bytes.size())) &&
                       std::fflush(out.get()) == 0;
  const int err = errno;
  // release() keeps the File from closing the stream a second time. fclose stands first in the
  // condition so that it runs even when writing failed.
  if (std::fclose(out.release()) != 0 || !written) {
    *error = "cannot write " + temp + ": " + std::strerror(err);
    std::remove(temp.c_str());
    return false;
  }
  // The temporary file is in the target's directory, so the rename stays on one file system and
  // replaces an existing file in one step.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace pelk::sim
