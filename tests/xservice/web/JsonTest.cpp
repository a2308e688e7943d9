// JSON handles: lookups on objects, arrays and strings, and everything empty after an
// invalid text or a value of another kind.
#include <gtest/gtest.h>

#include <string>

#include "xservice/web/Json.h"

namespace {

using XCommonImp::Json;

TEST(JsonHandle, LookupsOnAValidText) {
  Json doc = Json::Parse(R"({"s":"a\u00e9b","t":true,"f":false,"n":1,"arr":[{"k":"v"},"x"],"o":{}})");
  ASSERT_FALSE(doc.IsEmpty());
  EXPECT_EQ(doc.Member("s").StringView(),
            "a\xC3\xA9"
            "b");
  EXPECT_TRUE(doc.Member("t").IsTrue());
  EXPECT_FALSE(doc.Member("f").IsTrue());
  EXPECT_FALSE(doc.Member("n").IsTrue());
  Json arr = doc.Member("arr");
  EXPECT_EQ(arr.ArraySize(), 2u);
  EXPECT_EQ(arr.ArrayItem(0).Member("k").String(), "v");
  EXPECT_EQ(arr.ArrayItem(1).StringView(), "x");
  EXPECT_TRUE(arr.ArrayItem(2).IsEmpty());
  // Handles keep their value past the document handle.
  Json item = arr.ArrayItem(0);
  doc = Json();
  arr = Json();
  EXPECT_EQ(item.Member("k").String(), "v");
}

TEST(JsonHandle, EmptyResultsForMissingOrOtherKinds) {
  struct Row {
    const char* text;
  } rows[] = {{"{not json"}, {""},    {"[1,2"}, {"{\"s\":\"a\\u0000b\"}"},  // a NUL in a string is refused by default
              {"\"plain\""}, {"[1]"}, {"{}"},   {"null"}};
  for (const Row& row : rows) {
    Json value = Json::Parse(row.text);
    EXPECT_TRUE(value.Member("a").IsEmpty()) << row.text;
    EXPECT_EQ(value.Member("a").ArraySize(), 0u) << row.text;
    EXPECT_EQ(value.Member("a").StringView().data(), nullptr) << row.text;
    EXPECT_FALSE(value.Member("a").IsTrue()) << row.text;
  }
  Json invalid = Json::Parse("{not json");
  EXPECT_TRUE(invalid.IsEmpty());
  EXPECT_EQ(invalid.ArraySize(), 0u);
  EXPECT_EQ(invalid.StringView().size(), 0u);
  Json number = Json::Parse("[1]").ArrayItem(0);
  EXPECT_EQ(number.StringView().data(), nullptr);
  EXPECT_EQ(number.ArraySize(), 0u);
  EXPECT_TRUE(Json::Parse(nullptr, 4).IsEmpty());
}

}  // namespace
