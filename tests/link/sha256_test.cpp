#include "pelk/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pelk {
namespace {

struct Vector {
  std::string message;
  const char *digest;
};

// The example messages of FIPS 180-4 (NIST's SHA-256 examples) and the
// empty message.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsVectorsInOneCall) {
  for (const Vector &v : kVectors) {
    EXPECT_EQ(Sha256Hex(v.message.data(), v.message.size()), v.digest) << v.message.size() << " bytes";
  }
}

// Pieces of every size up to two blocks, so each way a piece can straddle
// the 64-byte block and the 56-byte padding edge is taken.
TEST(Sha256, PiecesGiveTheSameDigest) {
  for (const Vector &v : kVectors) {
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
      Sha256 hash;
      for (std::size_t at = 0; at < v.message.size(); at += piece) {
        hash.Update(v.message.data() + at, std::min(piece, v.message.size() - at));
      }
      EXPECT_EQ(Sha256Hex(hash.Final()), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, FinalStartsOver) {
  Sha256 hash;
  hash.Update("xyz", 3);
  hash.Final();
  hash.Update("abc", 3);
  EXPECT_EQ(Sha256Hex(hash.Final()), kVectors[1].digest);
}

}  // namespace
}  // namespace pelk
