// SHA-256 (FIPS 180-4), small and self-contained, so that every platform's
// build hashes images, configurations and backups the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pelk {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  void Update(const void *data, std::size_t length);
  // The digest of everything given so far. The hash starts over afterwards.
  Digest Final();

 private:
  void Block(const unsigned char *block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

// A digest as 64 lowercase hex digits.
std::string Sha256Hex(const Sha256::Digest &digest);
// The digest of one buffer, as 64 lowercase hex digits.
std::string Sha256Hex(const void *data, std::size_t length);

}  // namespace pelk
