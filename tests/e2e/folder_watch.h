// What inotify reports about the entries of one folder while a test runs:
// creations, writes, closes and renames, in the order the kernel saw them.
// The watch sees every process's changes, a program under Wine included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelk::e2e {

struct FolderEvent {
  std::uint32_t mask = 0;    // IN_CREATE, IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_FROM, ...
  std::uint32_t cookie = 0;  // pairs IN_MOVED_FROM with its IN_MOVED_TO
  std::string name;
};

class FolderWatch {
 public:
  explicit FolderWatch(const std::string &dir);
  ~FolderWatch();
  FolderWatch(const FolderWatch &) = delete;
  FolderWatch &operator=(const FolderWatch &) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string &Error() const { return error_; }

  // Reads events until one satisfies found or timeoutMs passes without one;
  // true when found. Every event read is kept in Events().
  bool WaitFor(const std::function<bool(const FolderEvent &)> &found, int timeoutMs);
  // Takes in the events queued so far.
  void Drain();
  const std::vector<FolderEvent> &Events() const { return events_; }
  // The events of one name, in order.
  std::vector<FolderEvent> EventsOf(const std::string &name) const;

 private:
  // Reads what is queued within timeoutMs; returns the index of the first
  // new event.
  std::size_t ReadSome(int timeoutMs);

  int fd_ = -1;
  std::vector<FolderEvent> events_;
  std::string error_;
};

// "IN_CREATE|IN_MODIFY" and so on, for failure messages.
std::string Describe(const std::vector<FolderEvent> &events);

}  // namespace pelk::e2e
