// Digest helpers: known answers from RFC 1321, FIPS 180 and the RIPEMD-160 paper, file digests.
#include <gtest/gtest.h>

#include <string>

#include "utils/security/crypto.h"
#include "utils/security/hex.h"
#include "utils/security/test_pki.h"

namespace qtx::utils::crypto {
namespace {

using vorlan_test::ToHex;

// Digests the same messages from memory and from a file and compares both with fixed answers, so
// DigestBuffer and DigestFile must agree, also on empty input. Types 0 to 3 have digests of 16,
// 20, 20 and 32 bytes; another type, or a file that cannot be read, gives -1. A longer file then
// checks reading in blocks.
struct DigestCase {
  int type;
  std::string message;
  std::string expected;
};

// The 56-character message needs a second 64-byte hash block, since the padding adds at least 9
// bytes: 56 + 9 = 65.
const DigestCase kDigestCases[] = {
    {DigestMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestSHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestRIPEMD160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {DigestRIPEMD160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {DigestRIPEMD160, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {DigestSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestSHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(CryptoDigest, KnownAnswersForBufferAndFile) {
  vorlan_test::ScratchDir dir;
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " message \"" + c.message + "\"");
    unsigned char out[64] = {};
    unsigned int length = 0;
    ASSERT_EQ(0, DigestBuffer(c.message.data(), c.message.size(), c.type, out, &length));
    EXPECT_EQ(static_cast<unsigned>(GetDigestSize(c.type)), length);
    EXPECT_EQ(c.expected, ToHex(out, length));

    // Each case writes to the same name, so the digest matches only if the earlier content is
    // replaced.
    std::string path = dir.Write("message", c.message);
    unsigned char fileOut[64] = {};
    unsigned int fileLength = 0;
    ASSERT_EQ(0, DigestFile(path.c_str(), c.type, fileOut, &fileLength));
    EXPECT_EQ(c.expected, ToHex(fileOut, fileLength));
  }
}

TEST(CryptoDigest, SizesAndUnknownTypes) {
  // Plain numbers instead of the constants, so that renumbering the types would show up here.
  EXPECT_EQ(16, GetDigestSize(0));
  EXPECT_EQ(20, GetDigestSize(1));
  EXPECT_EQ(20, GetDigestSize(2));
  EXPECT_EQ(32, GetDigestSize(3));
  EXPECT_EQ(-1, GetDigestSize(4));
  EXPECT_EQ(-1, GetDigestSize(-1));

  unsigned char out[64];
  unsigned int length = 0;
  EXPECT_EQ(-1, DigestBuffer("x", 1, 4, out, &length));
  EXPECT_EQ(-1, DigestFile("/nonexistent/file", DigestSHA1, out, &length));
  EXPECT_EQ(-1, DigestFile(nullptr, DigestSHA1, out, &length));
}

// Many blocks of 16384 bytes plus a partial one: the block loop must cover every byte.
TEST(CryptoDigest, FileLargerThanOneBlockMatchesBuffer) {
  std::string data;
  // 3 * 16384 + 123 = 49275 bytes: the last read brings only 123 bytes, and the stale rest of the
  // block must not be hashed.
  for (int i = 0; i < 16384 * 3 + 123; ++i) data += static_cast<char>(i * 7);
  vorlan_test::ScratchDir dir;
  std::string path = dir.Write("big", data);
  unsigned char a[32], b[32];
  unsigned int la = 0, lb = 0;
  ASSERT_EQ(0, DigestBuffer(data.data(), data.size(), DigestSHA256, a, &la));
  ASSERT_EQ(0, DigestFile(path.c_str(), DigestSHA256, b, &lb));
  EXPECT_EQ(ToHex(a, la), ToHex(b, lb));
}

}  // namespace
}  // namespace qtx::utils::crypto
