// The strict in-place base64 decoder and the line-wrapped encoder of the crypto helpers.
#include <gtest/gtest.h>

#include <string>

#include "utils/security/base64_text.h"
#include "utils/security/crypto.h"

namespace qtx::utils::crypto {
namespace {

// Checks the base64 helpers from both sides: a table drives the decoder over accepted and refused
// texts, and a round trip feeds the encoder's output back into it. Decoding overwrites its own
// input, so each case works on a copy and reads the result from the front of the same buffer. A
// result of zero or more is the number of decoded bytes, and -1 marks refused text.
struct DecodeCase {
  const char* name;
  std::string text;
  int expected;  // result of the decoder
  std::string bytes;
};

// Line breaks may stand only between groups of four: "YWJj\nZGVm\n" gives 6 bytes, while "YW\nJj"
// is refused.
const DecodeCase kDecodeCases[] = {
    {"two groups each ended by a line feed", "YWJj\nZGVm\n", 6, "abcdef"},
    {"CRLF line breaks", "\r\nYWJj\r\nZGVm\r\n", 6, "abcdef"},
    {"two padding characters give one byte", "YQ==", 1, "a"},
    {"one padding character gives two bytes", "YWI=", 2, "ab"},
    {"decoding goes on after a padded group", "YQ==YWI=", 3, "aab"},
    {"only line breaks", "\n\r\n", 0, ""},
    {"trailing group of three characters", "YWJjZGV", -1, ""},
    {"second character is padding", "Y===", -1, ""},
    {"first character is padding", "=WJj", -1, ""},
    {"character outside the alphabet", "YW-j", -1, ""},
    {"space inside the text", "YWJj ZGVm", -1, ""},
    {"line break inside a group", "YW\nJj", -1, ""},
    {"data after padding inside a group", "YW=j", -1, ""},
};

TEST(CryptoBase64, DecodeInPlaceTable) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.text;
    int n = Base64DecodeInPlace(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_EQ(c.expected, n);
    if (n > 0) {
      EXPECT_EQ(c.bytes, buffer.substr(0, static_cast<size_t>(n)));
    }
  }
  char empty[1] = {'\0'};
  // Nothing to decode (zero or negative length, or a null buffer) gives 0, not the -1 of malformed
  // text.
  EXPECT_EQ(0, Base64DecodeInPlace(empty, 0));
  EXPECT_EQ(0, Base64DecodeInPlace(empty, -5));
  EXPECT_EQ(0, Base64DecodeInPlace(nullptr, 4));
}

TEST(CryptoBase64, EncoderWrapsAt64AndDecoderReadsItBack) {
  // 48 bytes make exactly one line of 64 characters; 49 make 68 and so start a second line. 0 to 3
  // cover each padding form.
  for (size_t length : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 96u, 256u}) {
    SCOPED_TRACE(length);
    std::string data;
    for (size_t i = 0; i < length; ++i) data += static_cast<char>(i * 31 + 5);
    std::string text(Base64LinesSize(length) + 1, '\0');
    size_t written = Base64EncodeLines(reinterpret_cast<const unsigned char*>(data.data()), length,
                                       text.data());
    ASSERT_EQ(Base64LinesSize(length), written);
    text.resize(written);
    // Every line holds at most 64 characters and ends with a line feed.
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      ASSERT_NE(std::string::npos, lf);
      EXPECT_LE(lf - start, 64u);
      start = lf + 1;
    }
    int n = Base64DecodeInPlace(text.data(), static_cast<int>(text.size()));
    ASSERT_EQ(static_cast<int>(length), n);
    EXPECT_EQ(data, text.substr(0, length));
  }
  // 256 bytes: 344 characters in six lines.
  EXPECT_EQ(350u, Base64LinesSize(256));
}

}  // namespace
}  // namespace qtx::utils::crypto
