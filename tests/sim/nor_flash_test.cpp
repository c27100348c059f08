/*
 * Checks a flash model in which programming can only clear bits, erasing sets them all, and
 * accesses past the end are cut short.
 */
#include "nor_flash.h"

#include <gtest/gtest.h>

namespace pelk::sim {
namespace {

TEST(NorFlash, WritesOnlyClearBitsUntilErased) {
  NorFlash flash(16);
  const unsigned char first[] = {0xF0, 0x0F};
  const unsigned char second[] = {0x3C, 0xFF};
  EXPECT_EQ(flash.Program(4, first, 2), 2u);
  EXPECT_EQ(flash.Program(4, second, 2), 2u);
  // Old and new bytes are ANDed: 0xF0 & 0x3C is 0x30, and 0x0F & 0xFF stays 0x0F.
  EXPECT_EQ(flash.Read(3, 4), (std::vector<unsigned char>{0xFF, 0x30, 0x0F, 0xFF}));
  flash.Erase();
  EXPECT_EQ(flash.Read(0, 16), std::vector<unsigned char>(16, 0xFF));
}

TEST(NorFlash, EndOfFlashDropsWritesAndReadsErased) {
  NorFlash flash(8);
  const unsigned char data[] = {1, 2, 3, 4};
  // Only offsets 6 and 7 exist, so two of the four bytes are stored and counted.
  EXPECT_EQ(flash.Program(6, data, 4), 2u);
  EXPECT_EQ(flash.Program(100, data, 4), 0u);
  EXPECT_EQ(flash.Read(6, 4), (std::vector<unsigned char>{1, 2, 0xFF, 0xFF}));
  EXPECT_EQ(flash.Read(0x10000, 2), (std::vector<unsigned char>{0xFF, 0xFF}));
  EXPECT_EQ(flash.Bytes().size(), 8u);
}

TEST(NorFlash, RestorePutsAnImageInPlaceAsItIs) {
  NorFlash flash(4);
  const unsigned char zero[] = {0, 0, 0, 0};
  flash.Program(0, zero, 4);
  // Restore replaces the zeros, which Program could not do, and fills the rest with 0xFF.
  flash.Restore({0x12, 0xFE});
  EXPECT_EQ(flash.Bytes(), (std::vector<unsigned char>{0x12, 0xFE, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace pelk::sim
