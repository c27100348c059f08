// A private directory under $TMPDIR (or /tmp), removed with its contents.
#pragma once

#include <string>
#include <vector>

namespace pelk::testbed {

class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "pelk-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return path_; }  // empty if mkdtemp failed
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for tests; ReadFile returns false when the file is missing.
bool ReadFile(const std::string &path, std::string *content);
bool WriteFile(const std::string &path, const std::string &content);
std::vector<std::string> SplitLines(const std::string &text);

}  // namespace pelk::testbed
