// The file calls of the production log whose form differs by platform:
// appending with one write and a sync, syncing a folder, free space, the
// host's name. One file per platform (unix/, win/); tests put a fake in
// front of them to make a write fail or a disk fill up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelk::station {

// A log file open for appending.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes bytes at the end of the file in one write call and hands them to
  // the disk (fsync, FlushFileBuffers). False, with the reason, when the
  // write is refused or short, or the sync fails.
  virtual bool AppendSynced(const std::string &bytes, std::string *error) = 0;
};

class LogStorage {
 public:
  virtual ~LogStorage() = default;
  // Creates the folder when it is missing (its parent must exist).
  virtual bool MakeFolder(const std::string &folder, std::string *error) = 0;
  // Opens path (UTF-8) for appending, creating it when missing; *created
  // says which. Null, with the reason, when it cannot be opened.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string &path, bool *created, std::string *error) = 0;
  // Makes a new entry in the folder durable; a no-op where folders cannot be synced.
  virtual bool SyncFolder(const std::string &folder, std::string *error) = 0;
  // The bytes an unprivileged writer may still put on the folder's file system.
  virtual std::optional<std::uint64_t> FreeBytes(const std::string &folder, std::string *error) = 0;
};

// The platform's own calls.
LogStorage &SystemLogStorage();

// The computer's name, for the records' host field; "unknown" when it cannot be read.
std::string HostName();

}  // namespace pelk::station
