// A flash read-back of up to 0xE000 arbitrary bytes, written as a backup and
// loaded again by the console reader, comes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_loader.h"
#include "fuzz_check.h"
#include "pelk/backup_writer.h"
#include "pelk/bootloader_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > pelk::kReadBackLimit) return 0;
  char *text = nullptr;
  std::size_t textSize = 0;
  std::FILE *out = open_memstream(&text, &textSize);
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(pelk::WriteIntelHex(out, data, static_cast<unsigned>(size)));
  std::fclose(out);
  // 45 bytes per full record of 16 and the 13 of the end record.
  FUZZ_CHECK(textSize <= (size + 15) / 16 * 45 + 13);

  std::FILE *in = fmemopen(text, textSize, "r");
  FUZZ_CHECK(in != nullptr);
  ConsoleImage.Release();
  const LoadResult loaded = LoadFromStream(in, "backup");
  std::fclose(in);
  std::free(text);

  FUZZ_CHECK(loaded.status == LoadStatus::Loaded);
  FUZZ_CHECK(loaded.length == static_cast<int>(size));
  FUZZ_CHECK(size == 0 || std::memcmp(FlashMem, data, size) == 0);
  return 0;
}
