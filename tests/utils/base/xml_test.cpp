// The XML wrapper: parse errors, navigation over elements only, typed reads, building a new
// document, writing, and document ownership.
#include "utils/base/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include "utils/base/file.h"
#include "peer/temp_folder.h"

namespace qtx::utils {
namespace {

std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const ExceptionBase& e) {
    return e.GetMessage();
  }
  return "";
}

constexpr int kQuiet = XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

TEST(XmlTest, ParseErrors) {
  struct Case { std::function<void()> op; std::string message; };
  XML doc;
  File closed;
  const std::vector<Case> cases = {
      {[&] { doc.Parse(""); }, "Failed to parse XML data : No string!"},
      {[&] { doc.Parse("<a><b></a>", kQuiet); }, "Failed to parse XML data : No XML document in string!"},
      {[&] { doc.Parse("just text", kQuiet); }, "Failed to parse XML data : No XML document in string!"},
      {[&] { doc.ParseFile(closed); }, "Failed to parse XML data : No file!"},
      {[&] { doc.Attach(nullptr); }, "Failed to parse XML data : No XML document!"},
      {[&] { doc.Attach(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))); },
       "Failed to parse XML data : No root emelent in provided XML document!"},
      {[&] { XML{static_cast<xmlNode*>(nullptr)}; }, "Failed to parse XML data : No node!"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.op), c.message);
  // A failed parse keeps what the wrapper had.
  doc.Parse("<kept/>");
  EXPECT_NE(MessageOf([&] { doc.Parse("<broken", kQuiet); }), "");
  EXPECT_EQ(doc.GetName(), "kept");
}

TEST(XmlTest, NavigationSeesElementsOnly) {
  XML doc;
  doc.Parse("<root>text<!-- c --><item>1</item><Item>2</Item><item>3</item><?pi x?><empty/></root>");
  EXPECT_EQ(doc.GetName(), "root");
  EXPECT_TRUE(doc.Has("item"));
  EXPECT_TRUE(doc.Has("Item"));
  EXPECT_FALSE(doc.Has("ITEM"));
  EXPECT_FALSE(doc.Has("text"));
  EXPECT_EQ(doc.Get("item").GetString(), "1");  // the first of that name
  EXPECT_EQ(doc.Get("Item").GetInt(), 2);
  std::vector<std::string> names;
  for (const XML& child : doc.GetChildren()) names.push_back(child.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"item", "Item", "item", "empty"}));
  EXPECT_TRUE(doc.Get("empty").GetChildren().empty());
  EXPECT_EQ(doc.Get("empty").GetString(), "");
  // The JSON wrapper's message for the same case reads "key name".
  EXPECT_EQ(MessageOf([&] { doc.Get("missing"); }), "Failed to find object with key : missing");
  EXPECT_EQ(doc.GetString(), "text123");
}

TEST(XmlTest, TypedReads) {
  struct Case { std::string text; int64_t number; bool flag; };
  const std::vector<Case> cases = {
      {"42abc", 42, false}, {"abc", 0, false}, {"  -17", -17, false}, {"+5", 5, false},
      {"TRUE", 0, true}, {"true", 0, true}, {"tRuE", 0, true}, {"1", 1, false},
      {"yes", 0, false}, {" true", 0, false}, {"99999999999999999999", INT64_MAX, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    XML doc;
    doc.Parse("<v>" + c.text + "</v>");
    EXPECT_EQ(doc.GetInt(), c.number) << c.text;
    EXPECT_EQ(doc.GetInt(-1), c.number) << c.text;
    EXPECT_EQ(doc.GetBool(), c.flag) << c.text;
    EXPECT_EQ(doc.GetString(), c.text);
  }
}

TEST(XmlTest, ReadsOnANewDocumentWithoutElement) {
  XML doc;
  EXPECT_EQ(doc.GetName(), "");
  EXPECT_FALSE(doc.Has("x"));
  EXPECT_EQ(doc.GetString("d"), "d");
  EXPECT_EQ(doc.GetInt(7), 7);
  EXPECT_TRUE(doc.GetBool(true));
  struct Case { std::function<void()> op; std::string message; };
  const std::vector<Case> cases = {
      {[&] { doc.GetString(); }, "Invalid type : string"},
      {[&] { doc.GetInt(); }, "Invalid type : int64_t"},
      {[&] { doc.GetBool(); }, "Invalid type : boolean"},
      {[&] { doc.GetChildren(); }, "Invalid type : array"},
      {[&] { doc.Get("x"); }, "Failed to find object with key : x"},
      {[&] { doc.AddString("x", "v"); }, "Failed to add object with key : x"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.op), c.message);
}

TEST(XmlTest, BuildAndWrite) {
  XML doc;
  XML root = doc.AddChild("options");
  EXPECT_EQ(doc.GetNode(), root.GetNode());
  EXPECT_EQ(xmlDocGetRootElement(doc.GetDocument()), root.GetNode());
  EXPECT_EQ(doc.ToString(), "<?xml version=\"1.0\"?>\n<options/>\n");
  XML audio = doc.AddChild("audio");
  audio.AddString("name", "a &amp; b <c>");
  audio.AddInt("volume", -3);
  audio.AddBool("mute", false);
  doc.AddBool("on", true);
  EXPECT_EQ(doc.ToString(),
            "<?xml version=\"1.0\"?>\n"
            "<options><audio><name>a &amp; b &lt;c&gt;</name><volume>-3</volume>"
            "<mute>false</mute></audio><on>true</on></options>\n");
  EXPECT_EQ(audio.GetDocument(), doc.GetDocument());
  XML again;
  again.Parse(doc.ToString());
  EXPECT_EQ(again.Get("audio").Get("name").GetString(), "a & b <c>");
  EXPECT_EQ(again.Get("audio").Get("volume").GetInt(), -3);
  EXPECT_TRUE(again.Get("on").GetBool());
  EXPECT_EQ(MessageOf([&] { audio.ToString(); }), "Failed to dump the object.");
}

TEST(XmlTest, OwnershipMovesAndFrees) {
  XML first;
  first.Parse("<a><b>x</b></a>");
  XML moved = std::move(first);
  EXPECT_EQ(first.GetDocument(), nullptr);
  EXPECT_EQ(MessageOf([&] { first.ToString(); }), "Failed to dump the object.");
  EXPECT_EQ(MessageOf([&] { first.AddChild("n"); }), "Failed to add object with key : n");
  EXPECT_EQ(moved.Get("b").GetString(), "x");
  // Assigning another document frees the owned one (ASan reports a leak otherwise).
  moved = XML();
  moved.AddChild("fresh");
  EXPECT_EQ(moved.GetName(), "fresh");
  xmlDoc* raw = xmlReadMemory("<r/>", 4, nullptr, nullptr, 0);
  moved.Attach(raw);
  EXPECT_EQ(moved.GetDocument(), raw);
  EXPECT_EQ(moved.GetName(), "r");
}

TEST(XmlTest, ParseFileReadsByPath) {
  std::string path = peertest::TempPattern("vorlan-xml-");
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  const std::string text = "<?xml version=\"1.0\"?><cfg><port>5060</port></cfg>";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  File file(path.c_str(), "r");
  XML doc;
  doc.ParseFile(file);
  EXPECT_EQ(doc.Get("port").GetInt(), 5060);
  file.Close();
  File empty_file(path.c_str(), "w");  // now empty: no document
  EXPECT_EQ(MessageOf([&] { doc.ParseFile(empty_file, kQuiet); }),
            "Failed to parse XML data : No XML document in file!");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qtx::utils
