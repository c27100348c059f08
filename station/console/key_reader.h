// The operator's keys on a terminal, one file per platform (unix/, win/).
// The terminal hands each key over at once and without echo while a reader
// lives, and gets its own mode back when the reader is destroyed.
#pragma once

#include <memory>
#include <string>

namespace pelk::app {

class KeyReader {
 public:
  virtual ~KeyReader() = default;
  // Waits at most timeoutMs for keys; the printable keys pressed, or an
  // empty text when none came.
  virtual std::string ReadKeys(int timeoutMs) = 0;
};

// Null when standard input is no terminal, or the terminal is not ours to
// change (a job in the background).
std::unique_ptr<KeyReader> OpenKeyReader();

}  // namespace pelk::app
