/*
 * Collects inotify events for one folder in a list that only grows, so a test can wait for a
 * change and afterwards examine the whole sequence. Waiting and draining share one reader, which
 * appends to the list and returns where the new part begins. A failed setup leaves the descriptor
 * at -1 and an error text.
 */
#include "folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pelk::e2e {

FolderWatch::FolderWatch(const std::string &dir) {
  // Non-blocking, because ReadSome reads until the queue is empty; a blocking descriptor would
  // hang on the last read.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("inotify_init1: ") + std::strerror(errno);
    return;
  }
  const std::uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE | IN_ATTRIB;
  if (inotify_add_watch(fd_, dir.c_str(), mask) < 0) {
    error_ = "inotify_add_watch " + dir + ": " + std::strerror(errno);
    // Resetting to -1 makes Ok() false and keeps the destructor from closing the descriptor twice.
    close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

std::size_t FolderWatch::ReadSome(int timeoutMs) {
  const std::size_t first = events_.size();
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return first;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      FolderEvent event;
      event.mask = e->mask;
      event.cookie = e->cookie;
      if (e->len > 0) event.name = e->name;  // NUL-padded
      events_.push_back(event);
      // Records vary in length, and len counts the name's padding too, so this lands on the next
      // header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return first;
}

// Tests only events read during this call; those stored earlier are reached through Events() or
// EventsOf(). The deadline is fixed once, so a stream of unrelated events cannot prolong the wait.
bool FolderWatch::WaitFor(const std::function<bool(const FolderEvent &)> &found, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    for (std::size_t i = ReadSome(static_cast<int>(left.count())); i < events_.size(); ++i) {
      if (found(events_[i])) return true;
    }
  }
}

void FolderWatch::Drain() { ReadSome(0); }

std::vector<FolderEvent> FolderWatch::EventsOf(const std::string &name) const {
  std::vector<FolderEvent> of;
  for (const FolderEvent &e : events_) {
    if (e.name == name) of.push_back(e);
  }
  return of;
}

// One line per event, such as "a.txt IN_CREATE|IN_MODIFY". Bits outside the table are left out.
std::string Describe(const std::vector<FolderEvent> &events) {
  static const struct {
    std::uint32_t bit;
    const char *name;
  } kNames[] = {{IN_CREATE, "IN_CREATE"},         {IN_MODIFY, "IN_MODIFY"},
                {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"}, {IN_MOVED_FROM, "IN_MOVED_FROM"},
                {IN_MOVED_TO, "IN_MOVED_TO"},     {IN_DELETE, "IN_DELETE"},
                {IN_ATTRIB, "IN_ATTRIB"},         {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"}};
  std::string text;
  for (const FolderEvent &e : events) {
    std::string bits;
    for (const auto &k : kNames) {
      if (e.mask & k.bit) bits += (bits.empty() ? "" : "|") + std::string(k.name);
    }
    text += e.name + " " + bits + "\n";
  }
  return text;
}

}  // namespace pelk::e2e
