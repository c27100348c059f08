#include "../log_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_lock_text.h"
#include "../log_storage.h"

namespace pelk::station {

namespace {

class FlockLogLock : public LogLock {
 public:
  explicit FlockLogLock(int fd) : fd_(fd) {}
  ~FlockLogLock() override { close(fd_); }  // closing the only descriptor drops the flock

 private:
  int fd_;
};

// Our process id in the lock file, for the refusal another station shows.
bool RecordHolder(int fd) {
  const std::string pid = std::to_string(getpid()) + "\n";
  return ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

}  // namespace

std::unique_ptr<LogLock> LockLogFolder(const std::string &folder, std::string *error) {
  if (!SystemLogStorage().MakeFolder(folder, error)) return nullptr;
  const std::string path = folder + "/" + kLogLockName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockErrno = errno;
    char holder[32] = {};
    const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
    close(fd);
    if (lockErrno == EWOULDBLOCK) {
      *error = LockRefusalText(folder, std::string(holder, n > 0 ? static_cast<std::size_t>(n) : 0));
    } else {
      *error = "cannot lock " + path + ": " + std::strerror(lockErrno);
    }
    return nullptr;
  }
  RecordHolder(fd);  // without it a refusal only lacks the number; the lock holds
  return std::make_unique<FlockLogLock>(fd);
}

}  // namespace pelk::station
