#include "version_pattern.h"

namespace pelk::station {

bool VersionMatches(const std::string &expected, const std::string &running) {
  if (expected.find_first_of("*?") == std::string::npos) return running.find(expected) != std::string::npos;
  // Greedy with one step back to the latest '*': at most
  // expected.size() * running.size() comparisons, whatever the texts.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (t < running.size()) {
    if (p < expected.size() && (expected[p] == '?' || expected[p] == running[t])) {
      ++p;
      ++t;
    } else if (p < expected.size() && expected[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < expected.size() && expected[p] == '*') ++p;
  return p == expected.size();
}

}  // namespace pelk::station
