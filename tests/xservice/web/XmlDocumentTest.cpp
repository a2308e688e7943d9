// XML handles: a node keeping its document alive, loading and saving with their failures,
// children by name and namespace, attributes, texts and the table reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "../TempFolder.h"
#include "../TestContext.h"
#include "xservice/web/XmlDocument.h"

namespace {

using XCommonImp::XmlChildren;
using XCommonImp::XmlDocument;
using XCommonImp::XmlNode;
using XCommonImp::XmlValueEntry;

XmlDocument Parse(const std::string& text) {
  XmlDocument doc;
  EXPECT_EQ(doc.ParseMemory(text.data(), text.size()), 0) << text;
  return doc;
}

XmlNode Root(const XmlDocument& doc) {
  XmlNode root;
  EXPECT_EQ(doc.GetRoot(root), 0);
  return root;
}

std::vector<std::string> Texts(const XmlNode& parent, const char* name) {
  std::vector<std::string> texts;
  for (XmlChildren c = parent.Children(name); !c.AtEnd(); c.Next()) {
    std::string_view text;
    texts.push_back(c.Current().GetText(text) == 0 ? std::string(text) : std::string(c.Current().Name()));
  }
  return texts;
}

TEST(XmlHandles, ANodeOutlivesItsDocumentHandleAndCopiesShareTheTree) {
  XmlNode child;
  {
    XmlDocument doc = Parse("<a><b>kept</b></a>");
    XmlDocument copy = doc;
    ASSERT_EQ(Root(copy).FindChild("b", child), 0);
  }
  // Both document handles are gone; the node still reads its element (ASan reports a use
  // after free otherwise, and a leak if the last node handle did not free the tree).
  std::string_view text;
  ASSERT_EQ(child.GetText(text), 0);
  EXPECT_EQ(text, "kept");
  XmlNode moved = std::move(child);
  EXPECT_TRUE(child.IsEmpty());
  EXPECT_EQ(moved.Name(), "b");
  // The last handle may go on another thread than the one that parsed.
  std::thread([node = std::move(moved)]() mutable { node = XmlNode(); }).join();
}

TEST(XmlHandles, LoadParseAndSaveWithTheirFailures) {
  InstalledContext installed;
  Folder folder;
  XmlDocument doc = Parse("<first/>");
  const std::string again = "<second/>";
  EXPECT_EQ(doc.ParseMemory(again.data(), again.size()), -2);
  EXPECT_EQ(doc.LoadFile(folder.File8("none.xml").c_str()), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Already loaded"));
  EXPECT_EQ(Root(doc).Name(), "first");

  XmlDocument empty;
  XmlNode root;
  EXPECT_EQ(empty.GetRoot(root), -4);
  EXPECT_EQ(empty.SaveFile(folder.File8("x.xml").c_str()), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Not loaded"));
  EXPECT_EQ(doc.SaveFile(folder.File8("missing/x.xml").c_str()), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Error saving file"));

  struct Bad {
    std::string text;
  } bad[] = {{"<a>"}, {"not xml"}, {""}, {"<a></b>"}};
  for (const Bad& b : bad) {
    XmlDocument d;
    EXPECT_EQ(d.ParseMemory(b.text.data(), b.text.size()), -2) << b.text;
    EXPECT_FALSE(d.IsLoaded());
  }
  EXPECT_TRUE(installed.context.Logged('E', "Error parsing XML"));
  XmlDocument unread;
  EXPECT_EQ(unread.LoadFile(folder.File8("none.xml").c_str()), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Error loading XML"));

  // A created document saved over an existing file and read back.
  const std::string path = folder.File8("saved.xml");
  std::ofstream(path) << "<old><stale/></old>";
  XmlDocument made;
  ASSERT_EQ(made.Create("Phonebook"), 0);
  XmlNode contact, name, again2;
  XmlNode top = Root(made);
  ASSERT_EQ(top.AddChild("Contact", false, contact), 0);
  ASSERT_EQ(contact.AddChild("First", false, name), 0);
  ASSERT_EQ(name.SetText("Tom & <Jerry>"), 0);
  ASSERT_EQ(contact.SetAttribute("id", "7"), 0);
  ASSERT_EQ(made.SaveFile(path.c_str()), 0);
  XmlDocument loaded;
  ASSERT_EQ(loaded.LoadFile(path.c_str()), 0);
  XmlNode readContact;
  ASSERT_EQ(Root(loaded).FindChild("Contact", readContact), 0);
  std::string_view first;
  ASSERT_EQ(readContact.GetChildText("First", first), 0);
  EXPECT_EQ(first, "Tom & <Jerry>");
  std::u16string id;
  EXPECT_EQ(readContact.GetAttribute("id", id), 0);
  EXPECT_EQ(id, u"7");
  XmlNode stale;
  EXPECT_EQ(Root(loaded).FindChild("stale", stale), -4);
}

TEST(XmlHandles, ChildrenByNameSkipOtherNodesAndHonourNamespaces) {
  InstalledContext installed;
  XmlDocument doc = Parse(
      "<r xmlns='urn:d' xmlns:p='urn:p'>"
      "text<c>1</c><!-- note --><p:c>2</p:c><c>3</c><q:c xmlns:q='urn:d'>4</q:c><?pi x?><other>5</other>"
      "</r>");
  XmlNode root = Root(doc);
  struct Row {
    const char* name;
    std::vector<std::string> texts;
  } rows[] = {
      {"c", {"1", "3", "4"}},  // the default namespace, whatever prefix names it
      {"p:c", {"2"}},
      {"x:c", {}},  // a prefix with no namespace in scope matches only elements in none
      {"", {"1", "2", "3", "4", "5"}},
      {"missing", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Texts(root, row.name), row.texts) << row.name;

  XmlDocument plain = Parse("<r><c>a</c><n:c xmlns:n='urn:n'>b</n:c></r>");
  EXPECT_EQ(Texts(Root(plain), "c"), std::vector<std::string>{"a"});

  XmlChildren done = Root(plain).Children("missing");
  ASSERT_TRUE(done.AtEnd());
  done.Next();
  EXPECT_TRUE(installed.context.Logged('E', "Invalid node"));
}

TEST(XmlHandles, AddChildReusesOrAppends) {
  XmlDocument doc = Parse("<r><a>old</a></r>");
  XmlNode root = Root(doc);
  XmlNode reused, appended;
  ASSERT_EQ(root.AddChild("a", true, reused), 0);
  std::string_view text;
  ASSERT_EQ(reused.GetText(text), 0);
  EXPECT_EQ(text, "old");
  ASSERT_EQ(root.AddChild("a", false, appended), 0);
  ASSERT_EQ(appended.SetText("new"), 0);
  EXPECT_EQ(Texts(root, "a"), (std::vector<std::string>{"old", "new"}));
}

TEST(XmlHandles, AttributesAndTexts) {
  XmlDocument doc = Parse("<r a='v\xC3\xA9' empty=''><t>x</t><none/><nested><i>y</i></nested></r>");
  XmlNode root = Root(doc);
  std::u16string value = u"unchanged";
  EXPECT_EQ(root.GetAttribute("a", value), 0);
  EXPECT_EQ(value, u"v\u00e9");
  EXPECT_EQ(root.GetAttribute("empty", value), -2);
  EXPECT_EQ(root.GetAttribute("missing", value), -4);

  struct Row {
    const char* child;
    int result;
    std::u16string text;
  } rows[] = {{"t", 0, u"x"}, {"none", -2, u""}, {"nested", -2, u""}, {"missing", -2, u""}};
  for (const Row& row : rows) {
    std::u16string text;
    EXPECT_EQ(root.GetChildText(row.child, text), row.result) << row.child;
    EXPECT_EQ(text, row.text) << row.child;
  }
}

const XmlValueEntry kKinds[] = {{"home", 4, 1}, {"work", 4, 2}, {"cell", 4, 4}, {"off", 3, 0}};

TEST(XmlHandles, TableReads) {
  InstalledContext installed;
  XmlDocument doc = Parse(
      "<r><k>work</k><k>cell</k><k>fax</k><k></k><k>home</k>"
      "<one>work</one><off>off</off><unknown>worker</unknown><blank></blank></r>");
  XmlNode root = Root(doc);
  struct Row {
    const char* child;
    int result;
    int32_t value;  // starts at 99: a failure leaves it
  } rows[] = {
      {"one", 0, 2}, {"off", 0, 0}, {"unknown", -2, 99}, {"blank", -2, 99}, {"missing", -2, 99},
  };
  for (const Row& row : rows) {
    int32_t value = 99;
    EXPECT_EQ(root.GetChildValue(row.child, kKinds, value), row.result) << row.child;
    EXPECT_EQ(value, row.value) << row.child;
  }
  EXPECT_TRUE(installed.context.Logged('E', "Text node not found"));
  int32_t value = 99;
  EXPECT_EQ(root.GetChildValue("one", XCommonImp::XmlValueTable(), value), -2);
  EXPECT_EQ(value, 99);

  bool flag = false;
  EXPECT_EQ(root.GetChildFlag("one", kKinds, flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(root.GetChildFlag("off", kKinds, flag), 0);
  EXPECT_FALSE(flag);

  // "k" holds work, cell, fax (in no entry) and home; the empty one has no text node.
  int32_t flags = -1;
  EXPECT_EQ(root.GetChildFlags("k", kKinds, flags), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Error getting node text"));
  XmlDocument three = Parse("<r><k>home</k><k>work</k><k>fax</k></r>");
  EXPECT_EQ(Root(three).GetChildFlags("k", kKinds, flags), 0);
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(Root(three).GetChildFlags("none", kKinds, flags), 0);
  EXPECT_EQ(flags, 0);
}

}  // namespace
