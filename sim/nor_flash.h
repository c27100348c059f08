// The simulated device's flash: erased bytes read 0xFF and programming can
// only clear bits, so data written over old data without an erase reads back
// as old AND new.
#pragma once

#include <vector>

namespace pelk::sim {

constexpr unsigned kDefaultFlashSize = 0xE000;
constexpr unsigned kMaxFlashSize = 0x10000;  // 16-bit addresses

class NorFlash {
 public:
  explicit NorFlash(unsigned size = kDefaultFlashSize) : bytes_(size, 0xFF) {}

  unsigned Size() const { return static_cast<unsigned>(bytes_.size()); }
  const std::vector<unsigned char> &Bytes() const { return bytes_; }

  void Erase();
  // Programs data at addr (new = old AND data). Bytes past the end are
  // dropped; returns how many were stored.
  unsigned Program(unsigned addr, const unsigned char *data, unsigned n);
  // n bytes from addr; addresses past the end read 0xFF like unused flash.
  std::vector<unsigned char> Read(unsigned addr, unsigned n) const;
  // Puts a stored image in place as it is (no AND): the content at power-up.
  void Restore(const std::vector<unsigned char> &image);

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace pelk::sim
