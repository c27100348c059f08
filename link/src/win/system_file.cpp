#include "pelk/system_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "pelk/win/windows_text.h"

namespace pelk {

namespace {
// A name that is not UTF-8 names no file: EILSEQ, never another name.
bool WideName(const char *utf8, std::wstring *wide) {
  if (WideFromUtf8(utf8, wide)) return true;
  errno = EILSEQ;
  return false;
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
  std::wstring path, wideMode;
  if (!WideName(utf8Path, &path) || !WideName(mode, &wideMode)) return nullptr;
  return _wfopen(path.c_str(), wideMode.c_str());
}

bool IsDiskFile(std::FILE *file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

bool SyncFile(std::FILE *file) { return _commit(_fileno(file)) == 0; }

// Windows gives an unprivileged program no sync of a folder's entries
// (FlushFileBuffers reaches them only through a volume handle, which needs an
// administrator); NTFS journals a new entry itself.
bool SyncFolder(const char *) { return true; }

// MoveFileEx with replace and write-through: the rename reaches the disk
// before the call returns.
bool ReplaceWithFile(const char *utf8From, const char *utf8To) {
  std::wstring from, to;
  if (!WideName(utf8From, &from) || !WideName(utf8To, &to)) return false;
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = ErrnoOf(GetLastError());
  return false;
}

bool RemoveFile(const char *utf8Path) {
  std::wstring path;
  return WideName(utf8Path, &path) && _wremove(path.c_str()) == 0;
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace pelk
