/*
 * Keeps the log's bytes on disk through plain system calls: the storage object makes folders,
 * opens files for appending, syncs folders and reads free space, and each opened file then writes
 * and syncs on its own descriptor. Every failure comes back as false or an empty result, with a
 * line that names the path.
 */
#include "../log_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pelk/system_file.h"

namespace pelk::station {

namespace {

// Reads errno, so call it straight after the failed call, before anything else can change it.
std::string Reason(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

class UnixAppendFile : public AppendFile {
 public:
  UnixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~UnixAppendFile() override { close(fd_); }

  // True only once fsync has succeeded, so a record reported as written has been handed to the
  // disk and not just to the kernel's cache.
  bool AppendSynced(const std::string &bytes, std::string *error) override {
    ssize_t written;
    do {
      written = write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      *error = Reason("cannot write to", path_);
      return false;
    }
    // A short write, say 100 of 300 bytes, counts as a failure and the rest is not tried again.
    if (static_cast<std::size_t>(written) != bytes.size()) {
      *error = "cannot write to " + path_ + ": only " + std::to_string(written) + " of " +
               std::to_string(bytes.size()) + " bytes written";
      return false;
    }
    if (fsync(fd_) != 0) {
      *error = Reason("cannot sync", path_);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  std::string path_;
};

class UnixLogStorage : public LogStorage {
 public:
  bool MakeFolder(const std::string &folder, std::string *error) override {
    // Makes the last folder of the path only; its parent must exist already.
    if (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
    *error = Reason("cannot create the folder", folder);
    return false;
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::string &path, bool *created, std::string *error) override {
    // Exclusive creation first, so "created" is known without a race.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *created = fd >= 0;
    // Opened without O_CREAT: should the file vanish between the two calls, this fails instead of
    // creating one while *created says false.
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      *error = Reason("cannot open", path);
      return nullptr;
    }
    return std::make_unique<UnixAppendFile>(fd, path);
  }

  bool SyncFolder(const std::string &folder, std::string *error) override {
    if (pelk::SyncFolder(folder.c_str())) return true;
    *error = Reason("cannot sync the folder", folder);
    return false;
  }

  std::optional<std::uint64_t> FreeBytes(const std::string &folder, std::string *error) override {
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0) {
      *error = Reason("cannot read the free space of", folder);
      return std::nullopt;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 16384 blocks of
    // 4096 bytes give 64 MiB. The cast comes first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
};

}  // namespace

LogStorage &SystemLogStorage() {
  static UnixLogStorage storage;
  return storage;
}

std::string HostName() {
  // Zeroed, and one byte longer than gethostname is told, so the name always ends in a zero.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace pelk::station
