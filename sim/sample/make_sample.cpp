// Writes the bundled sample firmware to standard output as Intel HEX.
// The bytes are our own: a text banner, then a counting pattern that is easy
// to recognise in a dump. Regenerate with
//   pelk-make-sample > sim/sample/pelk-sample.hex
#include <cstdio>
#include <cstring>
#include <vector>

#include "pelk/backup_writer.h"

int main() {
  constexpr unsigned kSize = 3072;
  constexpr unsigned kBannerSize = 64;
  static const char kBanner[] = "PELK sample firmware 1.0 - written by flasher-cli demo";
  static_assert(sizeof kBanner <= kBannerSize, "banner fits its slot");

  std::vector<unsigned char> image(kSize);
  std::memcpy(image.data(), kBanner, sizeof kBanner);
  for (unsigned i = sizeof kBanner; i < kBannerSize; ++i) image[i] = 0x00;
  for (unsigned i = kBannerSize; i < kSize; ++i) {
    image[i] = static_cast<unsigned char>((i & 0xFF) ^ (i >> 8));
  }
  return pelk::WriteIntelHex(stdout, image.data(), kSize) && std::fflush(stdout) == 0 ? 0 : 1;
}
