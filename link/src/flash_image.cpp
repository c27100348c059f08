/*
 * Keeps a growable heap buffer in which bytes not yet written read 0xFF, with erasing kept
 * separate from freeing.
 */
#include "pelk/flash_image.h"

#include <cstdlib>
#include <cstring>

namespace pelk {

FlashImage::~FlashImage() { Release(); }

void FlashImage::Release() {
  std::free(FlashMem);
  FlashMem = nullptr;
  FlashMemSize = 0;
  FlashMemUse = 0;
}

void FlashImage::Erase() {
  if (FlashMem != nullptr) std::memset(FlashMem, 0xFF, FlashMemSize);
  FlashMemUse = 0;
}

int extendMemory(char **buffer, unsigned *size, unsigned newSize) {
  if (newSize <= *size) return 1;  // only grows; nothing to do
  void *grown = std::realloc(*buffer, newSize);
  // On failure the old buffer and size stay untouched, so the caller still owns valid memory.
  if (grown == nullptr) return 0;
  *buffer = static_cast<char *>(grown);
  std::memset(*buffer + *size, 0xFF, newSize - *size);
  *size = newSize;
  return 1;
}

}  // namespace pelk
