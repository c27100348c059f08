#include "pelk/system_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pelk {

std::FILE *OpenFile(const char *utf8Path, const char *mode) { return std::fopen(utf8Path, mode); }

bool IsDiskFile(std::FILE *file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

bool SyncFile(std::FILE *file) { return fsync(fileno(file)) == 0; }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace pelk
