/*
 * Keeps accesses inside bytes_: Program and Read stop at the end, and Restore cuts a long image to
 * size.
 */
#include "nor_flash.h"

#include <algorithm>

namespace pelk::sim {

void NorFlash::Erase() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }

unsigned NorFlash::Program(unsigned addr, const unsigned char *data, unsigned n) {
  unsigned stored = 0;
  // Programming 0xF0 over 0x3C leaves 0x30.
  for (; stored < n && addr + stored < Size(); ++stored) bytes_[addr + stored] &= data[stored];
  return stored;
}

std::vector<unsigned char> NorFlash::Read(unsigned addr, unsigned n) const {
  std::vector<unsigned char> out(n, 0xFF);
  for (unsigned i = 0; i < n && addr + i < Size(); ++i) out[i] = bytes_[addr + i];
  return out;
}

void NorFlash::Restore(const std::vector<unsigned char> &image) {
  // Erase first, so the bytes behind a short image read 0xFF.
  Erase();
  std::copy_n(image.begin(), std::min(image.size(), bytes_.size()), bytes_.begin());
}

}  // namespace pelk::sim
