// Whether the kernel of pelk-sim's network namespace answers ICMP echo, so
// that the simulated device answers ping only while its application runs.
// Written to /proc/sys/net/ipv4/icmp_echo_ignore_all, which needs root in
// the namespace: a write that fails is reported once on stderr and the
// simulator goes on.
#pragma once

#include <string>

namespace pelk::sim {

constexpr char kIcmpEchoIgnoreAll[] = "/proc/sys/net/ipv4/icmp_echo_ignore_all";

// Writes text to a file that exists (a /proc setting); false with *error.
bool WriteSetting(const std::string &path, const std::string &text, std::string *error);

class PingSwitch {
 public:
  explicit PingSwitch(std::string path = kIcmpEchoIgnoreAll) : path_(std::move(path)) {}
  // Writes the setting when it differs from the last one written.
  void Set(bool answers);

 private:
  std::string path_;
  int written_ = -1;  // the answers last written, -1 before the first
  bool reported_ = false;
};

}  // namespace pelk::sim
