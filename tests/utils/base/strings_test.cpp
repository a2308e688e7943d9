// Byte-string helpers: comparison, trimming, splitting, wildcards, hex, base64 and URL
// escaping, as tables of input and expected output.
#include "utils/base/string_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qtx::utils {
namespace {

using namespace std::string_literals;

TEST(StringsTest, SafeString) {
  EXPECT_EQ(SafeString(nullptr), "");
  EXPECT_EQ(SafeString("abc"), "abc");
}

TEST(StringsTest, CaseFoldingIsAsciiOnly) {
  struct Case { std::string a, b; bool equal; };
  const std::vector<Case> cases = {
      {"TRUE", "true", true}, {"", "", true}, {"", "x", false}, {"x", "", false},
      {"abc", "abcd", false}, {"Content-Type", "content-TYPE", true},
      {"\xc3\xa9", "\xc3\x89", false},  // é vs É: bytes above 0x7f compare as they are
      {"[", "{", false},                // not letters: no folding between them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(ToLower("MiXeD-\xc3\x89 1"), "mixed-\xc3\x89 1");
  EXPECT_EQ(ToUpper("MiXeD-\xc3\xa9 1"), "MIXED-\xc3\xa9 1");
}

TEST(StringsTest, EndsWithIgnoreCase) {
  struct Case { std::string text, suffix; bool expected; };
  const std::vector<Case> cases = {
      {"image.PNG", ".png", true}, {"x", "", true}, {"", "", true},
      {"png", "a.png", false}, {"image.png", ".jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsWithIgnoreCase(c.text, c.suffix), c.expected) << c.text;
}

TEST(StringsTest, CaseInsensitiveLessOrdersHeaderNames) {
  CaseInsensitiveLess less;
  EXPECT_FALSE(less("content-type", "Content-Type"));
  EXPECT_FALSE(less("Content-Type", "content-type"));
  EXPECT_TRUE(less("Accept", "accept-encoding"));
  EXPECT_FALSE(less("accept-encoding", "Accept"));
  EXPECT_FALSE(less("", ""));
  EXPECT_TRUE(less("", "a"));
  // Signed bytes: 0x80 and above sort before ASCII.
  EXPECT_TRUE(less("\xc3", "A"));
  std::map<std::string, int, CaseInsensitiveLess> headers;
  headers["Content-Length"] = 1;
  headers["content-length"] = 2;
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers["CONTENT-LENGTH"], 2);
}

TEST(StringsTest, Trim) {
  struct Case { std::string text, set, expected; };
  const std::vector<Case> cases = {
      {" \t a b\t \t", " \t", "a b"}, {"     ", " ", ""}, {"", " ", ""},
      {" keep ", "", " keep "}, {"xxaxx", "x", "a"}, {"a", " ", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text, c.set), c.expected) << "'" << c.text << "'";
}

TEST(StringsTest, SplitAtLast) {
  struct Case { std::string text, sep; bool found; std::string before, after; };
  const std::vector<Case> cases = {
      {"a:b:c", ":", true, "a:b", "c"}, {"abc", ":", false, "", ""},
      {"abc", "", false, "", ""}, {"ab", "abc", false, "", ""},
      {"k=v==w", "==", true, "k=v", "w"}, {":", ":", true, "", ""},
      {"host:", ":", true, "host", ""},
  };
  for (const auto& c : cases) {
    const SplitAtLastResult r = SplitAtLast(c.text, c.sep);
    EXPECT_EQ(r.found, c.found) << c.text;
    EXPECT_EQ(r.before, c.before) << c.text;
    EXPECT_EQ(r.after, c.after) << c.text;
  }
}

TEST(StringsTest, WildcardMatch) {
  struct Case { std::string text, pattern; bool expected; };
  const std::vector<Case> cases = {
      {"", "", true}, {"", "*", true}, {"", "**", true}, {"", "?", false}, {"a", "", false},
      {"abc", "a?c", true}, {"abc", "a*", true}, {"abc", "*c", true}, {"abc", "*b*", true},
      {"abc", "ABC", false}, {"abcbd", "a*bd", true}, {"abcbc", "a*bd", false},
      {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*ppx", false},
      {"*.example.com", "*.example.com", true}, {"sip.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false}, {"ab", "a*b*", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
  }
}

TEST(ByteEncodingTest, Hex) {
  EXPECT_EQ(ToHex("\x00\x0f\xa5\xff"s), "000fa5ff");
  EXPECT_EQ(ToHexUpper("\x00\x0f\xa5\xff"s), "000FA5FF");
  EXPECT_EQ(ToHex(""), "");
}

TEST(ByteEncodingTest, Base64) {
  struct Case { std::string bytes, encoded; };
  const std::vector<Case> cases = {  // RFC 4648 section 10, plus binary bytes
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\x00\xff\xfe"s, "AP/+"},
      {"\xfb\xff"s, "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.bytes) << c.encoded;
  }
}

TEST(ByteEncodingTest, Base64DecodeIsForgiving) {
  struct Case { std::string text, bytes; };
  const std::vector<Case> cases = {
      {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"},  // unpadded
      {"Zm9v YmFy", "foo"},                      // stops at the blank
      {"Zm9vYmFy\r\n", "foobar"}, {"Zm9v\nYmFy", "foo"},
      {"Zg==Zm9v", "f"},                         // stops at the first '='
      {"Z", ""}, {"=Zm9v", ""}, {"Zm9\x80v", "fo"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(UrlEncodingTest, EncodeBothSets) {
  const std::string input = "a b&c=d/\xc3\xa9";
  EXPECT_EQ(UrlEncodeForm(input), "a+b%26c=d/%c3%a9");
  EXPECT_EQ(UrlEncode(input), "a%20b&c%3dd/%c3%a9");
  // Every byte that is not in a set is escaped.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string form_pass = "!$'()*,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  const std::string path_pass = "!$&'()*+-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz~";
  std::string form, path;
  for (char c : UrlEncodeForm(all)) if (c != '%' && c != '+') form.push_back(c);
  for (char c : UrlEncode(all)) if (c != '%') path.push_back(c);
  // What remains apart from the escapes' hex digits is the pass set itself.
  EXPECT_EQ(UrlEncodeForm(all).size(), form_pass.size() + 1 + 3 * (256 - form_pass.size() - 1));
  EXPECT_EQ(UrlEncode(all).size(), path_pass.size() + 3 * (256 - path_pass.size()));
  for (char c : form_pass) EXPECT_EQ(UrlEncodeForm(std::string(1, c)), std::string(1, c));
  for (char c : path_pass) EXPECT_EQ(UrlEncode(std::string(1, c)), std::string(1, c));
  EXPECT_EQ(UrlEncodeForm("+&#%"), "%2b%26%23%25");
  EXPECT_EQ(UrlEncode("+&#% ?="), "+&%23%25%20%3f%3d");
  // The unreserved set: nothing of a path, a query or a form survives, and the hex is upper-case.
  EXPECT_EQ(UrlEncodeUnreserved(input), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(UrlEncodeUnreserved("abcXYZ019-._~"), "abcXYZ019-._~");
  EXPECT_EQ(UrlEncodeUnreserved("../x?y#z+"), "..%2Fx%3Fy%23z%2B");
  EXPECT_EQ(UrlEncodeUnreserved(all).size(), 66 + 3 * (256 - 66));
}

TEST(UrlEncodingTest, Decode) {
  struct Case { std::string text, form, plain; };
  const std::vector<Case> cases = {
      {"a+b%41%4a", "a bAJ", "a+bAJ"},
      {"ab%4", "ab", "ab"}, {"ab%", "ab", "ab"},   // '%' near the end ends the result
      {"%zzx", "?x", "?x"}, {"%00", "?", "?"},      // bad pair and NUL give '?'
      {"%c3%A9", "\xc3\xa9", "\xc3\xa9"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlDecodeForm(c.text), c.form) << c.text;
    EXPECT_EQ(UrlDecode(c.text), c.plain) << c.text;
  }
}

TEST(UrlEncodingTest, HexPairToByte) {
  EXPECT_EQ(HexPairToByte('4', 'a'), 0x4a);
  EXPECT_EQ(HexPairToByte('4', 'A'), 0x4a);
  EXPECT_EQ(static_cast<unsigned char>(HexPairToByte('f', 'F')), 0xff);
  EXPECT_EQ(HexPairToByte('0', '0'), '?');
  EXPECT_EQ(HexPairToByte('g', '0'), '?');
  EXPECT_EQ(HexPairToByte('0', ' '), '?');
}

TEST(UrlEncodingTest, AppendUrlParam) {
  struct Case { std::string url, expected; };
  const std::vector<Case> cases = {
      {"/p", "/p?k=v+w"}, {"/p?a=1", "/p?a=1&k=v+w"}, {"/p?", "/p?k=v+w"},
      {"/p?a=1&", "/p?a=1&k=v+w"}, {"", "?k=v+w"},
  };
  for (const auto& c : cases) {
    std::string url = c.url;
    AppendUrlParam(url, "k", "v w");
    EXPECT_EQ(url, c.expected) << c.url;
  }
}

}  // namespace
}  // namespace qtx::utils
