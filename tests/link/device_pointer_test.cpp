// The pointer model: 'A' sets it (to its address only on a device proven
// to seek), an unanswered request forks it, replies narrow it.
#include <gtest/gtest.h>

#include <vector>

#include "pelk/device_pointer.h"

using pelk::DevicePointer;
using Places = std::vector<std::size_t>;

TEST(DevicePointer, SetAddressForksAndNarrows) {
  DevicePointer pointer;
  EXPECT_EQ(pointer.Places(), Places{0});
  // Two reads unanswered: each may or may not have moved it.
  pointer.MaybeMoved(10);
  pointer.MaybeMoved(10);
  EXPECT_EQ(pointer.Places(), (Places{0, 10, 20}));
  EXPECT_FALSE(pointer.Certain());
  // A reply fitted two of them.
  pointer.MovedFrom({20, 0}, 5);
  EXPECT_EQ(pointer.Places(), (Places{5, 25}));
  EXPECT_TRUE(pointer.Has(25));
  EXPECT_FALSE(pointer.Has(20));
  for (std::size_t length : {1, 2, 4}) pointer.MaybeMoved(length);
  EXPECT_TRUE(pointer.Lost()) << "more places than the model keeps";
  pointer.Wrote();
  EXPECT_TRUE(pointer.Written());

  struct Case {
    std::size_t address;
    bool seeks;
    std::size_t at;
  };
  for (const Case c : {Case{0, false, 0}, Case{0x0400, false, 0}, Case{0x0400, true, 0x0400}}) {
    DevicePointer set = pointer;
    set.SetAddress(c.address, c.seeks);
    EXPECT_EQ(set.Places(), Places{c.at});
    EXPECT_FALSE(set.Written()) << "the block's place no longer matters";
  }
  pointer.Lose();
  EXPECT_TRUE(pointer.Lost());
}
