#include "../log_lock.h"

#include <windows.h>

#include "log_lock_text.h"
#include "../log_storage.h"
#include "win_text.h"

namespace pelk::station {

namespace {

// The locked byte lies far past the lock file's text, so a refused station
// can still read the holder's process id.
OVERLAPPED LockedRange() {
  OVERLAPPED range = {};
  range.OffsetHigh = 1;
  return range;
}

class FileLogLock : public LogLock {
 public:
  explicit FileLogLock(HANDLE file) : file_(file) {}
  ~FileLogLock() override {
    OVERLAPPED range = LockedRange();
    UnlockFileEx(file_, 0, 1, 0, &range);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<LogLock> LockLogFolder(const std::string &folder, std::string *error) {
  if (!SystemLogStorage().MakeFolder(folder, error)) return nullptr;
  const std::string path = folder + "/" + kLogLockName;
  const HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = WindowsErrorText("cannot open the lock file", path, GetLastError());
    return nullptr;
  }
  OVERLAPPED range = LockedRange();
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD lockError = GetLastError();
    char holder[32] = {};
    DWORD n = 0;
    if (!ReadFile(file, holder, sizeof holder - 1, &n, nullptr)) n = 0;
    CloseHandle(file);
    if (lockError == ERROR_LOCK_VIOLATION || lockError == ERROR_IO_PENDING) {
      *error = LockRefusalText(folder, std::string(holder, n));
    } else {
      *error = WindowsErrorText("cannot lock", path, lockError);
    }
    return nullptr;
  }
  // Our process id, for the refusal another station shows.
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file)) {
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  }
  return std::make_unique<FileLogLock>(file);
}

}  // namespace pelk::station
