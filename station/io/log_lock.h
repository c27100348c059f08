// One station process per log folder: an exclusive lock on a lock file in
// the folder (flock on Linux, LockFileEx on Windows), held while the
// station runs. The system drops it when the process ends, however it ends,
// so a crashed station never leaves the folder locked.
#pragma once

#include <memory>
#include <string>

namespace pelk::station {

// The lock file's name inside the log folder.
constexpr const char *kLogLockName = "pelk-station.lock";

class LogLock {
 public:
  virtual ~LogLock() = default;  // releases the lock
};

// Takes the lock on folder, creating the folder when missing. Null, with
// the reason, when another process holds it ("another station is running
// on the log folder FOLDER (process N)") or the lock file cannot be made.
std::unique_ptr<LogLock> LockLogFolder(const std::string &folder, std::string *error);

}  // namespace pelk::station
