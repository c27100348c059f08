// The firmware image in memory: a byte buffer that grows in 1024-byte steps,
// every new byte erased (0xFF), and the used length (highest address + 1).
#pragma once

namespace pelk {

constexpr unsigned kImageGrowStep = 1024;

struct FlashImage {
  char *FlashMem = nullptr;   // owned; null until the first growth
  unsigned FlashMemSize = 0;  // allocated bytes
  int FlashMemUse = 0;        // highest address written plus one

  FlashImage() = default;
  FlashImage(const FlashImage &) = delete;
  FlashImage &operator=(const FlashImage &) = delete;
  ~FlashImage();

  // Frees the buffer and starts the image empty again.
  void Release();
  // Sets every allocated byte back to 0xFF and the used length to 0.
  void Erase();
};

// Grows *buffer to newSize bytes, filling the new bytes with 0xFF.
// Returns 0 (buffer and size untouched, still valid) when memory runs out.
int extendMemory(char **buffer, unsigned *size, unsigned newSize);

}  // namespace pelk
