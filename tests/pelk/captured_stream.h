// What a display or console wrote to its stream, for pelk's tests.
#pragma once

#include <cstdio>
#include <string>

namespace pelk::app {

class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  Captured(const Captured &) = delete;
  Captured &operator=(const Captured &) = delete;

  std::FILE *File() { return file_; }
  // Everything written so far.
  std::string Text() { return From(0); }
  // What was written since the last Take.
  std::string Take() {
    const std::string text = From(taken_);
    taken_ += text.size();
    return text;
  }

 private:
  std::string From(std::size_t offset) {
    std::fflush(file_);
    std::fseek(file_, static_cast<long>(offset), SEEK_SET);
    std::string text;
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    return text;
  }

  std::FILE *file_;
  std::size_t taken_ = 0;
};

// How often part occurs in text.
inline std::size_t Count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace pelk::app
