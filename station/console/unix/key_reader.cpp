#include "key_reader.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "operator_keys.h"
#include "pelk/readiness.h"

namespace pelk::app {
namespace {

class TerminalKeyReader : public KeyReader {
 public:
  explicit TerminalKeyReader(const termios &saved) : saved_(saved) {}
  ~TerminalKeyReader() override { tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }

  // The link's one readiness wait: on Linux it takes any descriptor, the
  // terminal's too. A terminal that is gone is no longer watched.
  std::string ReadKeys(int timeoutMs) override {
    const NativeSocket input = gone_ ? kNoSocket : STDIN_FILENO;
    bool readable = false;
    WaitReadable(&input, 1, timeoutMs, &readable);
    if (!readable) return std::string();  // nothing, or a signal came
    char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) return decoder_.Feed(std::string(bytes, static_cast<std::size_t>(n)));
    // The terminal hung up or failed: no more keys, and no busy loop.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) gone_ = true;
    return std::string();
  }

 private:
  termios saved_;
  KeyDecoder decoder_;
  bool gone_ = false;
};

}  // namespace

std::unique_ptr<KeyReader> OpenKeyReader() {
  if (!isatty(STDIN_FILENO)) return nullptr;
  // A job in the background would be stopped (SIGTTOU) by changing the mode.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return nullptr;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return nullptr;
  termios keys = saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C is still SIGINT
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return nullptr;
  return std::make_unique<TerminalKeyReader>(saved);
}

}  // namespace pelk::app
