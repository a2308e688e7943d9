// Property binding of JSON records: the write-always and changed rules, defaults standing in
// for unreadable values, nested records and lists, enumerations as text, and the nested
// error texts.
#include "utils/base/serializable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using qtx::utils::DataProperty;
using qtx::utils::DataPropertyTextEnum;
using qtx::utils::DeserializePropertyException;
using qtx::utils::JSON;
using qtx::utils::SerializePropertyException;

namespace {

enum class Colour : int32_t { Red = 0, Green = 1, Blue = 2 };

}  // namespace

template <>
const std::vector<std::pair<const char*, Colour>>& qtx::utils::TextEnumConverter<Colour, Colour::Red>::Entries() {
  static const std::vector<std::pair<const char*, Colour>> table = {{"red", Colour::Red}, {"green", Colour::Green}};
  return table;
}

namespace {

struct Item : qtx::utils::Serializable {
  DataProperty<std::string> id{"_id"};
  void Serialize(JSON& o) override { id.Serialize(o); }
  void Deserialize(const JSON& v) override { id.Deserialize(v); }
};

JSON Parse(const std::string& text) { return JSON::Parse(text); }

std::string Written(const std::function<void(JSON&)>& write) {
  JSON o = JSON::CreateObject();
  write(o);
  return o.ToString();
}

TEST(DataProperty, StringDefaultStandsInForEveryUnreadableValue) {
  for (const char* doc : {R"({})", R"({"k":null})", R"({"k":3})", R"({"k":{}})"}) {
    DataProperty<std::string> p("k", false, std::string());
    p.Deserialize(Parse(doc));
    EXPECT_TRUE(p.IsSet()) << doc;
    EXPECT_TRUE(p.IsChanged()) << doc;
    EXPECT_EQ(p.Value(), "") << doc;
  }
}

TEST(DataProperty, ReadFailuresNameKeyAndReasonAndKeepTheOldValue) {
  struct Row {
    const char* doc;
    std::function<void(const JSON&)> read;
    std::string message;
  };
  DataProperty<std::string> s("k", std::in_place, std::string("old"));
  DataProperty<int64_t> i("n");
  DataPropertyTextEnum<Colour> e("c");
  DataProperty<std::vector<Item>> list("items", false, std::vector<Item>());
  const std::vector<Row> rows = {
      {R"({"k":null})", [&](const JSON& j) { s.Deserialize(j); },
       "Failed to deserialize property : key = k; reason = Invalid type : string"},
      {R"({"n":3.0})", [&](const JSON& j) { i.Deserialize(j); },
       "Failed to deserialize property : key = n; reason = Invalid type : integer"},
      {R"({"c":"Red"})", [&](const JSON& j) { e.Deserialize(j); },
       "Failed to deserialize property : key = c; reason = Failed to convert string value to enum"},
      // A list's default never replaces a missing list.
      {R"({})", [&](const JSON& j) { list.Deserialize(j); },
       "Failed to deserialize property : key = items; reason = Failed to find object with key name : items"},
      {R"({"items":[{"_id":"a"},{}]})", [&](const JSON& j) { list.Deserialize(j); },
       "Failed to deserialize property : key = items; reason = Failed to deserialize property : key = _id; "
       "reason = Failed to find object with key name : _id"},
  };
  for (const Row& row : rows) {
    try {
      row.read(Parse(row.doc));
      ADD_FAILURE() << row.doc << " read without error";
    } catch (const DeserializePropertyException& ex) {
      EXPECT_EQ(std::string(ex.what()), row.message) << row.doc;
    }
  }
  EXPECT_EQ(s.Value(), "old");
  EXPECT_FALSE(list.IsSet()) << "the partial list is dropped";
}

TEST(DataProperty, IntegerRealFallsBackToDefault) {
  DataProperty<int64_t> p("n", false, int64_t{9});
  p.Deserialize(Parse(R"({"n":3.0})"));
  EXPECT_EQ(p.Value(), 9);
  p.Deserialize(Parse(R"({"n":4})"));
  EXPECT_EQ(p.Value(), 4);
}

TEST(DataProperty, WriteOnceAfterReadAlwaysWhileSetNeverWhenUnset) {
  DataProperty<std::string> once("once");
  DataProperty<bool> always("always", std::in_place, true, true);
  DataProperty<int64_t> unset("unset", true);
  once.Deserialize(Parse(R"({"once":"x"})"));
  auto write = [&](JSON& o) {
    once.Serialize(o);
    always.Serialize(o);
    unset.Serialize(o);
  };
  EXPECT_EQ(Written(write), Written([](JSON& o) {
              o.SetString("once", "x");
              o.SetBool("always", true);
            }));
  EXPECT_EQ(Written(write), Written([](JSON& o) { o.SetBool("always", true); }));
  once.Set("y");
  EXPECT_EQ(Written(write), Written([](JSON& o) {
              o.SetString("once", "y");
              o.SetBool("always", true);
            }));
}

TEST(DataProperty, ListsAndNestedRecordsRoundTrip) {
  DataProperty<std::vector<Item>> list("items");
  list.Deserialize(Parse(R"({"items":[]})"));
  EXPECT_TRUE(list.IsSet());
  EXPECT_TRUE(list.IsChanged());
  EXPECT_TRUE(list.Value().empty());

  list.Deserialize(Parse(R"({"items":[{"_id":"a"},{"_id":"b"}]})"));
  DataProperty<std::vector<std::string>> names("names", std::in_place, std::vector<std::string>{"p", "q"});
  DataProperty<Item> one("one");
  one.Deserialize(Parse(R"({"one":{"_id":"z"}})"));
  const std::string text = Written([&](JSON& o) {
    list.Serialize(o);
    names.Serialize(o);
    one.Serialize(o);
  });
  EXPECT_EQ(JSON::Parse(text).ToString(),
            JSON::Parse(R"({"items":[{"_id":"a"},{"_id":"b"}],"names":["p","q"],"one":{"_id":"z"}})").ToString());

  DataProperty<std::vector<std::string>> bad("names");
  EXPECT_THROW(bad.Deserialize(Parse(R"({"names":["p",1]})")), DeserializePropertyException);
}

TEST(DataPropertyTextEnum, TextTableBothWays) {
  DataPropertyTextEnum<Colour> c("c");
  c.Deserialize(Parse(R"({"c":"green"})"));
  EXPECT_EQ(c.Value(), Colour::Green);
  EXPECT_EQ(Written([&](JSON& o) { c.Serialize(o); }), Written([](JSON& o) { o.SetString("c", "green"); }));

  c.Set(Colour::Blue);  // no entry
  JSON o = JSON::CreateObject();
  try {
    c.Serialize(o);
    ADD_FAILURE() << "no entry, no error";
  } catch (const SerializePropertyException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to serialize property : key = c; reason = Failed convert enum value to string.");
  }
  EXPECT_FALSE(o.Has("c"));
  EXPECT_TRUE(c.IsChanged()) << "a failed write leaves the flag";

  DataPropertyTextEnum<Colour> d("d", false, Colour::Red);
  d.Deserialize(Parse(R"({"d":"GREEN"})"));
  EXPECT_EQ(d.Value(), Colour::Red);
}

}  // namespace
