// The JSON wrapper: parsing and its errors, typed reads with and without defaults, building,
// writing, and the shared lifetime of values inside a tree.
#include "utils/base/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jansson.h>

#include "utils/base/file.h"
#include "peer/temp_folder.h"

namespace qtx::utils {
namespace {

using namespace std::string_literals;

// Runs `op` and returns the message of the utility exception it throws ("" when none).
std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const ExceptionBase& e) {
    return e.GetMessage();
  }
  return "";
}

TEST(JsonTest, ParseErrors) {
  for (const std::string& text : {"[1, 2"s, "\"bare\""s, "42"s, ""s, "{\"a\" 1}"s, "\0{}"s}) {
    const std::string message = MessageOf([&] { JSON::Parse(text); });
    const std::string prefix = "Failed to parse JSON data : ";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << ::testing::PrintToString(text);
    EXPECT_GT(message.size(), prefix.size()) << "jansson's reason follows";
  }
  File closed;
  EXPECT_EQ(MessageOf([&] { JSON::ParseFile(closed); }), "Failed to parse JSON data : Invalid file.");
  // The text ends at a NUL byte, as for a C string.
  EXPECT_EQ(JSON::Parse("{\"a\": 1}\0garbage"s).Get("a").GetInt(), 1);
}

TEST(JsonTest, ParseFileReadsTheOpenStream) {
  std::string path = peertest::TempPattern("vorlan-json-");
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  const std::string text = "{\"k\": [true, \"v\"]}";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  File file(path.c_str(), "r");
  const JSON doc = JSON::ParseFile(file);
  EXPECT_TRUE(doc.Get("k").At(0).GetBool());
  EXPECT_EQ(doc.Get("k").At(1).GetString(), "v");
  file.Close();
  std::remove(path.c_str());
}

TEST(JsonTest, TypedReadsAndTheirErrors) {
  const JSON doc = JSON::Parse(R"({"s": "text", "i": -7, "r": 1.5, "t": true, "f": false,
                                   "n": null, "a": [1, "two"], "o": {}, "big": 9007199254740993})");
  EXPECT_EQ(doc.Get("s").GetString(), "text");
  EXPECT_EQ(doc.Get("i").GetInt(), -7);
  EXPECT_EQ(doc.Get("big").GetInt(), 9007199254740993);
  EXPECT_TRUE(doc.Get("t").GetBool());
  EXPECT_FALSE(doc.Get("f").GetBool());
  EXPECT_EQ(doc.Get("a").Size(), 2u);
  EXPECT_TRUE(doc.Has("n"));
  EXPECT_FALSE(doc.Has("missing"));
  EXPECT_FALSE(doc.Get("a").Has("0")) << "an array has no members";

  struct Case { std::function<void()> op; std::string message; };
  const std::vector<Case> cases = {
      {[&] { doc.Get("id"); }, "Failed to find object with key name : id"},
      {[&] { doc.Get("s").Get("x"); }, "Failed to find object with key name : x"},
      {[&] { doc.Get("a").At(5); }, "Failed to find object with index : 5"},
      {[&] { doc.At(0); }, "Failed to find object with index : 0"},
      {[&] { doc.Get("i").GetString(); }, "Invalid type : string"},
      {[&] { doc.Get("r").GetInt(); }, "Invalid type : integer"},
      {[&] { doc.Get("n").GetBool(); }, "Invalid type : boolean"},
      {[&] { doc.Get("i").GetBool(); }, "Invalid type : boolean"},
      {[&] { doc.Size(); }, "Invalid type : array"},
      {[&] { JSON().Size(); }, "Invalid type : array"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.op), c.message);

  EXPECT_EQ(doc.Get("i").GetString("dflt"), "dflt");
  EXPECT_EQ(doc.Get("s").GetString("dflt"), "text");
  EXPECT_EQ(doc.Get("r").GetInt(3), 3);
  EXPECT_EQ(doc.Get("s").GetBool(true), true);
  EXPECT_EQ(JSON().GetInt(9), 9);
}

TEST(JsonTest, BuildAndWrite) {
  JSON root = JSON::CreateObject();
  EXPECT_EQ(root.ToString(), "{}");
  root.SetString("name", "caf\xc3\xa9");
  root.SetInt("n", -42);
  root.SetBool("on", true);
  JSON list = root.AddArray("list");
  list.InsertString(0, "b");
  list.InsertString(0, "a");
  list.InsertString(2, "c");
  JSON item = list.AppendObject();
  item.SetInt("x", 1);
  root.AddObject("empty");
  root.SetInt("n", 5);  // replaces, keeps its place
  EXPECT_EQ(root.ToString(),
            "{\n"
            "    \"name\": \"caf\xc3\xa9\",\n"
            "    \"n\": 5,\n"
            "    \"on\": true,\n"
            "    \"list\": [\n"
            "        \"a\",\n"
            "        \"b\",\n"
            "        \"c\",\n"
            "        {\n"
            "            \"x\": 1\n"
            "        }\n"
            "    ],\n"
            "    \"empty\": {}\n"
            "}");
  EXPECT_EQ(JSON::Parse(root.ToString()).Get("list").At(3).Get("x").GetInt(), 1);
}

TEST(JsonTest, RefusedBuildsLeaveTheTreeUnchanged) {
  JSON root = JSON::Parse(R"({"arr": [], "s": "x"})");
  JSON arr = root.Get("arr");
  JSON str = root.Get("s");
  const std::string before = root.ToString();
  struct Case { std::function<void()> op; std::string message; };
  const std::vector<Case> cases = {
      {[&] { arr.AddObject("child"); }, "Failed to add object with key : child"},
      {[&] { arr.AddArray("child"); }, "Failed to add object with key : child"},
      {[&] { root.AddObject("bad\xff"); }, "Failed to add object with key : bad\xff"},
      {[&] { arr.SetString("k", "v"); }, "Failed to add object with key : k"},
      {[&] { root.SetString("k", "\xc3"); }, "Failed to add object with key : k"},
      {[&] { str.SetInt("k", 1); }, "Failed to add object with key : k"},
      {[&] { str.SetBool("k", true); }, "Failed to add object with key : k"},
      {[&] { root.AppendObject(); }, "Invalid type : array"},
      {[&] { root.InsertString(0, "x"); }, "Invalid type : array"},
      {[&] { arr.InsertString(1, "x"); }, "Failed to add object with key : array"},
      {[&] { arr.InsertString(0, "\xff"); }, "Failed to add object with key : array"},
      {[&] { str.ToString(); }, "Failed to dump the object."},
      {[&] { JSON().ToString(); }, "Failed to dump the object."},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.op), c.message);
  EXPECT_EQ(root.ToString(), before);
}

TEST(JsonTest, ValuesAreSharedAndOutliveTheirParentWrapper) {
  JSON child;
  {
    JSON root = JSON::Parse(R"({"inner": {"v": "kept"}})");
    child = root.Get("inner");
    JSON again = root.Get("inner");
    again.SetString("w", "seen");  // changes through one wrapper are seen through the tree
    EXPECT_EQ(root.Get("inner").Get("w").GetString(), "seen");
  }
  EXPECT_EQ(child.Get("v").GetString(), "kept");
  // Counts: two wrappers of one value hold two references; self-assignment changes nothing.
  JSON copy = child;
  EXPECT_EQ(copy.Handle(), child.Handle());
  EXPECT_EQ(child.Handle()->refcount, 2u);
  copy = copy;
  copy = child;
  EXPECT_EQ(child.Handle()->refcount, 2u);
  JSON moved = std::move(copy);
  EXPECT_EQ(child.Handle()->refcount, 2u);
  json_t* raw = json_object();
  {
    JSON wrap(raw);
    EXPECT_EQ(raw->refcount, 2u);
  }
  EXPECT_EQ(raw->refcount, 1u);
  json_decref(raw);
}

}  // namespace
}  // namespace qtx::utils
