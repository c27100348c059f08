// The record loop as flasher-gui feeds it: the whole file split into lines
// (LF, CR LF or CR; line ends not part of the lines), each upper-cased, hex
// digits compared as signed characters. The first input byte decides how
// often the hook that runs between stored bytes grows the buffer, as another
// handler may do while the window lets its events run.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pelk/hex_record_loop.h"
#include "pelk/printable_text.h"

namespace {

std::vector<std::string> Lines(const char *text, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
    } else {
      line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned growEvery = data[0];
  pelk::FlashImage image;
  unsigned stored = 0;
  pelk::HexRecordLoop loop(image, pelk::HexCharCompare::Signed, [&] {
    ++stored;
    if (growEvery != 0 && stored % growEvery == 0)
      FUZZ_CHECK(pelk::extendMemory(&image.FlashMem, &image.FlashMemSize,
                                    image.FlashMemSize + pelk::kImageGrowStep));
  });
  FUZZ_CHECK(pelk::extendMemory(&image.FlashMem, &image.FlashMemSize, pelk::kImageGrowStep));

  for (const std::string &line : Lines(reinterpret_cast<const char *>(data) + 1, size - 1)) {
    // An exact-size copy: a look past the end of a short line is caught.
    const std::vector<char> exact(line.begin(), line.end());
    const pelk::RecordResult result = loop.FeedLine(exact.data(), exact.size());
    if (result.status == pelk::RecordStatus::ChecksumError) {
      // The log shows the line: nothing in it may be a control byte.
      for (char c : pelk::PrintableText(line.data(), line.size()))
        FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
    if (result.status != pelk::RecordStatus::Continue) break;
  }
  FUZZ_CHECK(image.FlashMemUse >= 0);
  FUZZ_CHECK(static_cast<unsigned>(image.FlashMemUse) <= image.FlashMemSize);
  FUZZ_CHECK(image.FlashMemUse <= 0xFFFF + 0xFF);
  return 0;
}
