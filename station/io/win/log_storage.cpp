#include "../log_storage.h"

#include <windows.h>

#include "pelk/system_file.h"
#include "win_text.h"

namespace pelk::station {

namespace {

class WinAppendFile : public AppendFile {
 public:
  WinAppendFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~WinAppendFile() override { CloseHandle(file_); }

  bool AppendSynced(const std::string &bytes, std::string *error) override {
    // Opened with FILE_APPEND_DATA only: every write goes to the end.
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      *error = WindowsErrorText("cannot write to", path_, GetLastError());
      return false;
    }
    if (written != bytes.size()) {
      *error = "cannot write to " + path_ + ": only " + std::to_string(written) + " of " +
               std::to_string(bytes.size()) + " bytes written";
      return false;
    }
    if (!FlushFileBuffers(file_)) {
      *error = WindowsErrorText("cannot sync", path_, GetLastError());
      return false;
    }
    return true;
  }

 private:
  HANDLE file_;
  std::string path_;
};

class WinLogStorage : public LogStorage {
 public:
  bool MakeFolder(const std::string &folder, std::string *error) override {
    if (CreateDirectoryW(WideText(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    *error = WindowsErrorText("cannot create the folder", folder, GetLastError());
    return false;
  }

  std::unique_ptr<AppendFile> OpenAppend(const std::string &path, bool *created, std::string *error) override {
    // Readers (and a copy in Explorer) may share it; nobody else may write.
    const HANDLE file = CreateFileW(WideText(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *error = WindowsErrorText("cannot open", path, GetLastError());
      return nullptr;
    }
    *created = GetLastError() != ERROR_ALREADY_EXISTS;
    return std::make_unique<WinAppendFile>(file, path);
  }

  bool SyncFolder(const std::string &folder, std::string *) override { return pelk::SyncFolder(folder.c_str()); }

  std::optional<std::uint64_t> FreeBytes(const std::string &folder, std::string *error) override {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(WideText(folder).c_str(), &available, nullptr, nullptr)) {
      *error = WindowsErrorText("cannot read the free space of", folder, GetLastError());
      return std::nullopt;
    }
    return available.QuadPart;
  }
};

}  // namespace

LogStorage &SystemLogStorage() {
  static WinLogStorage storage;
  return storage;
}

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "unknown";
  const std::string utf8 = Utf8FromWide(name, size);
  return utf8.empty() ? "unknown" : utf8;
}

}  // namespace pelk::station
