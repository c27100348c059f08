#include "pelk/system_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pelk {

std::FILE *OpenFile(const char *utf8Path, const char *mode) { return std::fopen(utf8Path, mode); }

bool IsDiskFile(std::FILE *file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

bool SyncFile(std::FILE *file) { return fsync(fileno(file)) == 0; }

bool SyncFolder(const char *utf8Folder) {
  const int fd = open(utf8Folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP;
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return synced;
}

bool ReplaceWithFile(const char *utf8From, const char *utf8To) {
  if (std::rename(utf8From, utf8To) != 0) return false;
  // The new directory entry reaches the disk only with the directory's sync.
  const std::string to(utf8To);
  const std::size_t slash = to.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
  // The renamed file is complete either way, so only a failed write-back
  // counts: a folder the user may write but not read (mode -wx) cannot be
  // opened for the sync; there the rename stands as the file system keeps it.
  return SyncFolder(folder.c_str()) || errno == EACCES || errno == EPERM;
}

bool RemoveFile(const char *utf8Path) { return std::remove(utf8Path) == 0; }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace pelk
