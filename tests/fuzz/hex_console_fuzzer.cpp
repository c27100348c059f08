// flasher-cli's firmware loader over arbitrary file content: the lines are
// read in 1024-byte pieces exactly as the console reads its file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console_loader.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE *file = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
  FUZZ_CHECK(file != nullptr);
  ConsoleImage.Release();
  const LoadResult result = LoadFromStream(file, "fuzz.hex");
  std::fclose(file);

  FUZZ_CHECK(FlashMemUse >= 0);
  FUZZ_CHECK(static_cast<unsigned>(FlashMemUse) <= FlashMemSize);
  FUZZ_CHECK(FlashMemSize % pelk::kImageGrowStep == 0);
  FUZZ_CHECK(FlashMemUse <= 0xFFFF + 0xFF);
  if (result.status == LoadStatus::Loaded) FUZZ_CHECK(result.length == FlashMemUse);
  else FUZZ_CHECK(result.length == 0);
  return 0;
}
