#include "pelk/system_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace pelk {

namespace {
std::wstring Wide(const char *utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The C library's number for a Windows error of a file call, so callers see
// the same errno as from the POSIX calls.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // the old backup is open in another program
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}
}  // namespace

// The wide-character call opens a name in any script, whatever the code page.
std::FILE *OpenFile(const char *utf8Path, const char *mode) {
  const std::wstring path = Wide(utf8Path);
  if (path.empty() && *utf8Path != '\0') return nullptr;
  return _wfopen(path.c_str(), Wide(mode).c_str());
}

bool IsDiskFile(std::FILE *file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

bool SyncFile(std::FILE *file) { return _commit(_fileno(file)) == 0; }

// MoveFileEx with replace and write-through: the rename reaches the disk
// before the call returns.
bool ReplaceWithFile(const char *utf8From, const char *utf8To) {
  if (MoveFileExW(Wide(utf8From).c_str(), Wide(utf8To).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = ErrnoOf(GetLastError());
  return false;
}

bool RemoveFile(const char *utf8Path) { return _wremove(Wide(utf8Path).c_str()) == 0; }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace pelk
