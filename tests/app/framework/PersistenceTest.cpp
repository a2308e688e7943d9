// Settings persistence: a nested tree with every property type round-trips through XML and
// JSON files; broken files fall back to ".bak" and a good backup survives; saves go through a
// temporary file; outside XML/JSON input cannot pull in external entities or huge texts.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "app/framework/Persistent.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/PropertyVar.h"
#include "peer/single_threaded.h"

namespace {

enum eColour_tag : uint32_t { eRed = 0, eGreen = 1, eBlue = 2 };
struct CPropertyColourStrings {
  static const TEnumTuples& ENUMTuples() {
    static const TEnumTuples table = {{u"red", 0}, {u"green", 1}, {u"blue", 2}};
    return table;
  }
};

struct Codec : CPersistent {
  using CPersistent::Persist;
  CPropertyString name;
  CPropertyIntegerBase<int> rate{0};
  void Persist(PropertyBag& bag, bool save) override {
    name.Persist(bag, u"name", save, false);
    rate.Persist(bag, u"rate", save, false);
  }
};

// A section with one member of every property type and a list of objects.
struct Section : CPersistent {
  using CPersistent::Persist;
  CPropertyString text;
  CPropertyPassword password;
  CPropertyBoolean flag{false};
  CPropertyIntegerBase<int> number{0};
  CPropertyIntegerBase<long long> big{0};
  CPropertyDateTime when{ptime(boost::gregorian::date(2000, 1, 1))};
  TPropertyEnum<eColour_tag, eRed> colour{eRed};
  TPropertyTextEnum<CPropertyColourStrings, eColour_tag, eRed> colourText{eRed};
  CPropertyVariantConfiguration action;
  CPropertyIdent ident;
  std::vector<Codec> codecs;

  void Persist(PropertyBag& bag, bool save) override {
    text.Persist(bag, u"text", save, false);
    password.Persist(bag, u"password", save, false);
    flag.Persist(bag, u"flag", save, false);
    number.Persist(bag, u"number", save, false);
    big.Persist(bag, u"big", save, false);
    when.Persist(bag, u"when", save, false);
    colour.Persist(bag, u"colour", save, false);
    colourText.Persist(bag, u"colour_text", save, false);
    action.Persist(bag, u"action", save, false);
    ident.Persist(bag, u"ident", save, false);
    PersistCodecs(bag, save);
  }

  void PersistCodecs(PropertyBag& bag, bool save) {
    bool json = bag.GetNode().GetKind() == PersistentNode::kJSON;
    if (save) {
      if (!json) {
        for (Codec& c : codecs) {
          CPropertyBag item(bag, u"codec", true, bag.GetNoSave());
          c.Persist(item, true);
        }
        return;
      }
      CPropertyBag array(PersistentItem{bag.GetAdapter(), bag.GetNode()}, 0, u"codecs", true, false);
      for (Codec& c : codecs) {
        CPropertyBag item(array.AppendObject(), false);
        c.Persist(item, true);
      }
      return;
    }
    codecs.clear();
    if (!json) {
      for (const PersistentItem& item : bag.GetChildren(u"codec")) {
        CPropertyBag b(item, false);
        codecs.emplace_back().Persist(b, false);
      }
      return;
    }
    CPropertyBag array(bag, u"codecs", false, false);
    for (size_t i = 0;; ++i) {
      CPropertyBag b(PersistentItem{array.GetAdapter(), array.GetNode()}, i, u"", false, false);
      if (!b.IsValid()) break;
      codecs.emplace_back().Persist(b, false);
    }
  }
};

struct General : CPersistent {
  using CPersistent::Persist;
  CPropertyString top;
  void Persist(PropertyBag& bag, bool save) override { top.Persist(bag, u"top", save, false); }
};

// Like the options root, the root persists sections only (each section's element is emptied
// before it is written again).
struct Root : CPersistent {
  using CPersistent::Persist;
  Section section;
  General general;
  CPropertyString& top = general.top;
  void Persist(PropertyBag& bag, bool save) override {
    general.Persist(bag, u"general", save, false);
    section.Persist(bag, u"section", save, false);
  }
};

void Fill(Root& r) {
  r.top = CPropertyString(u"t\u00f6p <&> \"quoted\"");
  Section& s = r.section;
  s.text = CPropertyString(u"caf\u00e9 \u20ac \U0001F600");
  s.password = CPropertyPassword(u"p\u00e4ss:/?&word");
  s.flag = CPropertyBoolean(true);
  s.number = CPropertyIntegerBase<int>(-42);
  s.big = CPropertyIntegerBase<long long>(9007199254740993LL);
  s.when = CPropertyDateTime(ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(14, 7, 9) +
                                                                            boost::posix_time::microseconds(250000)));
  s.colour = TPropertyEnum<eColour_tag, eRed>(eBlue);
  s.colourText = eGreen;
  s.action.SetValue(CVariant::FromLong(1234));
  s.ident.Generate();
  s.codecs.resize(2);
  s.codecs[0].name = CPropertyString(u"opus");
  s.codecs[0].rate = CPropertyIntegerBase<int>(48000);
  s.codecs[1].name = CPropertyString(u"PCMU");
  s.codecs[1].rate = CPropertyIntegerBase<int>(8000);
}

// The configuration variant names its kind in an XML attribute, so it lives in XML only.
void ExpectSame(const Root& a, const Root& b, bool json = false) {
  EXPECT_EQ(a.top.GetValue(), b.top.GetValue());
  const Section& x = a.section;
  const Section& y = b.section;
  EXPECT_EQ(x.text.GetValue(), y.text.GetValue());
  EXPECT_EQ(x.password.GetValue(), y.password.GetValue());
  EXPECT_EQ(x.flag.GetValue(), y.flag.GetValue());
  EXPECT_EQ(x.number.GetValue(), y.number.GetValue());
  EXPECT_EQ(x.big.GetValue(), y.big.GetValue());
  EXPECT_EQ(x.when.GetTime(), y.when.GetTime());
  EXPECT_EQ(x.colour.GetValue(), y.colour.GetValue());
  EXPECT_EQ(x.colourText.GetValue(), y.colourText.GetValue());
  EXPECT_EQ(x.colourText.GetText(), y.colourText.GetText());
  if (!json) {
    EXPECT_TRUE(x.action.GetValue() == y.action.GetValue());
  }
  EXPECT_EQ(x.ident.GetValue(), y.ident.GetValue());
  ASSERT_EQ(x.codecs.size(), y.codecs.size());
  for (size_t i = 0; i < x.codecs.size(); ++i) {
    EXPECT_EQ(x.codecs[i].name.GetValue(), y.codecs[i].name.GetValue());
    EXPECT_EQ(x.codecs[i].rate.GetValue(), y.codecs[i].rate.GetValue());
  }
}

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFrameworkEngine(&fake_engine::Table()); }
  void TearDown() override { SetFrameworkEngine(nullptr); }
  TempDir dir;
};

TEST_F(PersistenceTest, XmlFileRoundTripKeepsEveryType) {
  Root saved;
  Fill(saved);
  std::u16string path = dir.File("Config.xml");
  ASSERT_TRUE(saved.PersistXMLFile(path, u"options", true, false));
  EXPECT_TRUE(saved.LastFileSaved());

  std::string text = ReadBytes(dir.File8("Config.xml"));
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<options>\n  <general>\n    <top>", 0), 0u) << text;
  EXPECT_NE(text.find("<colour_text>green</colour_text>"), std::string::npos);
  EXPECT_NE(text.find("<action type=\"int\">1234</action>"), std::string::npos);
  EXPECT_EQ(text.find("ss:/?&word"), std::string::npos) << "password must not be stored in clear";
  EXPECT_FALSE(std::filesystem::exists(dir.File8("Config.$$$")));
  EXPECT_FALSE(std::filesystem::exists(dir.File8("Config.bak")));  // first save: no backup

  Root loaded;
  ASSERT_TRUE(loaded.PersistXMLFile(path, u"options", false, false));
  ExpectSame(saved, loaded);
  EXPECT_FALSE(loaded.section.password.IsSaveDisabled());

  // Second save keeps the previous version as the backup.
  loaded.top = CPropertyString(u"second");
  ASSERT_TRUE(loaded.PersistXMLFile(path, u"options", true, false));
  EXPECT_EQ(ReadBytes(dir.File8("Config.bak")), text);
}

TEST_F(PersistenceTest, JsonFileRoundTripKeepsEveryType) {
  Root saved;
  Fill(saved);
  std::u16string path = dir.File("settings.json");
  ASSERT_TRUE(saved.PersistJSONFile(path, true, false)) << saved.LastErrorCode() << " " << U16ToUTF8(saved.LastErrorText());
  std::string text = ReadBytes(dir.File8("settings.json"));
  EXPECT_NE(text.find("\n    \"top\": "), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  Root loaded;
  ASSERT_TRUE(loaded.PersistJSONFile(path, false, false));
  ExpectSame(saved, loaded, true);
}

TEST_F(PersistenceTest, UnknownSectionsSurviveAndRootIsReplaced) {
  std::u16string path = dir.File("Config.xml");
  WriteBytes(dir.File8("Config.xml"),
             "<?xml version=\"1.0\"?>\n<options><foreign><x>1</x></foreign><SECTION><Number>7</Number>"
             "<colour_text>BLUE</colour_text></SECTION></options>\n");
  Root r;
  ASSERT_TRUE(r.PersistXMLFile(path, u"options", false, false));
  EXPECT_EQ(r.section.number.GetValue(), 7);  // names are matched without regard to case
  EXPECT_EQ(r.section.colourText.GetValue(), eBlue);
  EXPECT_EQ(r.section.colourText.GetText(), u"BLUE");  // stored spelling is kept
  ASSERT_TRUE(r.PersistXMLFile(path, u"options", true, false));
  std::string text = ReadBytes(dir.File8("Config.xml"));
  EXPECT_NE(text.find("<foreign>"), std::string::npos);
  EXPECT_EQ(text.find("<Number>7</Number>"), std::string::npos);  // section rewritten, not appended

  // Another root name: the object keeps its defaults and the file gets the expected root.
  WriteBytes(dir.File8("Other.xml"), "<?xml version=\"1.0\"?>\n<provision><general><top>x</top></general></provision>\n");
  Root other;
  ASSERT_TRUE(other.PersistXMLFile(dir.File("Other.xml"), u"options", false, false));
  EXPECT_EQ(other.top.GetValue(), u"");
  other.top = CPropertyString(u"mine");
  ASSERT_TRUE(other.PersistXMLFile(dir.File("Other.xml"), u"options", true, false));
  std::string written = ReadBytes(dir.File8("Other.xml"));
  EXPECT_EQ(written.find("provision"), std::string::npos) << written;
  EXPECT_NE(written.find("<options>"), std::string::npos);
  EXPECT_NE(written.find("<top>mine</top>"), std::string::npos);
}

TEST_F(PersistenceTest, MissingFileIsNoFailure) {
  Root r;
  EXPECT_TRUE(r.PersistXMLFile(dir.File("none.xml"), u"options", false, false));
  EXPECT_EQ(r.LastErrorCode(), 0);
  EXPECT_FALSE(r.LastFileSaved());
  EXPECT_EQ(r.section.number.GetValue(), 0);

  r.SetSaveDisabled(true);
  EXPECT_TRUE(r.PersistXMLFile(dir.File("none.xml"), u"options", true, false));
  EXPECT_FALSE(std::filesystem::exists(dir.File8("none.xml")));
}

// Each broken main file falls back to the backup, nothing is lost, and the next save keeps
// the good backup instead of copying the broken file over it.
TEST_F(PersistenceTest, BrokenMainFileFallsBackToBackup) {
  Root good;
  Fill(good);
  const std::string goodPath = dir.File8("good.xml");
  ASSERT_TRUE(good.PersistXMLFile(UTF8ToU16(goodPath), u"options", true, false));
  const std::string goodText = ReadBytes(goodPath);

  struct Case {
    const char* name;
    bool present;
    std::string content;
  } cases[] = {
      {"truncated", true, goodText.substr(0, goodText.size() / 2)},
      {"empty", true, ""},
      {"missing", false, ""},
      {"malformed", true, "\x01\x02 not xml at all <<<"},
      {"no root", true, "<?xml version=\"1.0\"?>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WriteBytes(d.File8("Config.bak"), goodText);
    if (c.present) WriteBytes(d.File8("Config.xml"), c.content);
    Root loaded;
    EXPECT_TRUE(loaded.PersistXMLFile(d.File("Config.xml"), u"options", false, false));
    ExpectSame(good, loaded);

    loaded.top = CPropertyString(u"edited");
    ASSERT_TRUE(loaded.PersistXMLFile(d.File("Config.xml"), u"options", true, false));
    EXPECT_EQ(ReadBytes(d.File8("Config.bak")), goodText) << "good backup replaced";
    Root again;
    ASSERT_TRUE(again.PersistXMLFile(d.File("Config.xml"), u"options", false, false));
    EXPECT_EQ(again.top.GetValue(), u"edited");
  }
}

TEST_F(PersistenceTest, BrokenJsonFallsBackAndDuplicatesAreRejected) {
  WriteBytes(dir.File8("s.bak"), "{\"general\": {\"top\": \"from backup\"}}");
  WriteBytes(dir.File8("s.json"), "{\"top\": \"a\", \"top\": \"b\"}");
  Root r;
  EXPECT_TRUE(r.PersistJSONFile(dir.File("s.json"), false, false));
  EXPECT_EQ(r.top.GetValue(), u"from backup");

  CJSONParser p;
  for (const char* text : {"{\"a\":1,\"a\":2}", "42", "\"text\"", "{\"a\":", ""}) {
    std::istringstream in(text);
    EXPECT_FALSE(p.Load(in)) << text;
    EXPECT_EQ(p.GetErrorCode(), 7) << text;
  }
}

TEST_F(PersistenceTest, BothFilesBrokenIsReported) {
  WriteBytes(dir.File8("Config.xml"), "<options><top>");
  WriteBytes(dir.File8("Config.bak"), "garbage");
  Root r;
  EXPECT_FALSE(r.PersistXMLFile(dir.File("Config.xml"), u"options", false, false));
  EXPECT_TRUE(r.LastFileFailed());
  EXPECT_EQ(r.LastErrorCode(), 7);
}

// The child is killed by the file-size limit while writing the temporary file: the old
// file must stay complete and loadable.
TEST_F(PersistenceTest, SaveInterruptedBeforeRenameLeavesOldFile) {
  Root old;
  Fill(old);
  std::u16string path = dir.File("Config.xml");
  ASSERT_TRUE(old.PersistXMLFile(path, u"options", true, false));
  const std::string oldText = ReadBytes(dir.File8("Config.xml"));

  ASSERT_TRUE(peertest::SingleThreaded("SaveInterruptedBeforeRenameLeavesOldFile"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    Root big;
    Fill(big);
    big.top = CPropertyString(std::u16string(4096, u'x'));
    big.PersistXMLFile(path, u"options", true, true);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was expected to be cut short";
  EXPECT_EQ(ReadBytes(dir.File8("Config.xml")), oldText);
  Root loaded;
  ASSERT_TRUE(loaded.PersistXMLFile(path, u"options", false, false));
  ExpectSame(old, loaded);

  // A leftover temporary file does not disturb the next save.
  ASSERT_TRUE(loaded.PersistXMLFile(path, u"options", true, false));
  EXPECT_FALSE(std::filesystem::exists(dir.File8("Config.$$$")));
}

TEST_F(PersistenceTest, TemporaryFileThatCannotBeWrittenKeepsTarget) {
  Root r;
  Fill(r);
  std::u16string path = dir.File("Config.xml");
  ASSERT_TRUE(r.PersistXMLFile(path, u"options", true, false));
  std::string before = ReadBytes(dir.File8("Config.xml"));
  std::filesystem::create_directory(dir.File8("Config.$$$"));
  r.top = CPropertyString(u"changed");
  EXPECT_FALSE(r.PersistXMLFile(path, u"options", true, false));
  EXPECT_EQ(r.LastErrorCode(), 1);
  EXPECT_EQ(ReadBytes(dir.File8("Config.xml")), before);
}

TEST_F(PersistenceTest, ExternalEntitiesAreNotResolved) {
  WriteBytes(dir.File8("secret.txt"), "TOPSECRET");
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE options [<!ENTITY e SYSTEM \"file://" + dir.File8("secret.txt") +
                    "\">]>\n<options><top>&e;</top></options>\n";
  std::istringstream in(doc);
  CXMLParser parser;
  parser.Load(in);
  xmlChar* dumped = nullptr;
  int size = 0;
  if (parser.GetDocument()) xmlDocDumpMemory(parser.GetDocument(), &dumped, &size);
  std::string text = dumped ? reinterpret_cast<char*>(dumped) : "";
  xmlFree(dumped);
  EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
  CPropertyBag root(parser, u"options", false);
  std::u16string top;
  root.GetValue(u"top", top);
  EXPECT_EQ(top.find(u"TOPSECRET"), std::u16string::npos);
}

TEST_F(PersistenceTest, OversizedDocumentsAreRefused) {
  std::string hugeJson = "{\"a\":\"" + std::string(static_cast<size_t>(kMaxDocumentBytes), 'x') + "\"}";
  std::istringstream json(hugeJson);
  CJSONParser jp;
  EXPECT_FALSE(jp.Load(json));
  EXPECT_EQ(jp.GetErrorCode(), 7);
  CJSONParser fromText;
  EXPECT_FALSE(fromText.LoadText(hugeJson));
  EXPECT_EQ(fromText.GetErrorCode(), 7);
  std::string hugeXml = "<a>" + std::string(static_cast<size_t>(kMaxDocumentBytes), 'x') + "</a>";
  std::istringstream xml(hugeXml);
  CXMLParser xp;
  EXPECT_FALSE(xp.Load(xml));
  EXPECT_EQ(xp.GetErrorCode(), 7);
}

// JSON members are found case-blind, the first in the document's order; names with letters
// beyond ASCII fold as the text conversions fold them.
TEST(JsonMembers, FoundCaseBlindInDocumentOrder) {
  CJSONParser document;
  ASSERT_TRUE(document.LoadText(
      R"({"Name":"a","NAME":"b","rate":"c","\u0130d":"d","caf\u00c9":"e","x\u00e9y":"f","r":"g","ratex":"h"})"));
  CPropertyBag root(document, false);
  struct Row {
    const char16_t* name;
    const char16_t* found;  // empty: none
  } rows[] = {
      {u"name", u"a"}, {u"NAME", u"a"}, {u"nAmE", u"a"}, {u"RATE", u"c"}, {u"id", u"d"},
      {u"café", u"e"}, {u"CAFÉ", u"e"}, {u"XÉY", u"f"},  {u"xey", u""},   {u"rat", u""},
      {u"rates", u""}, {u"r", u"g"},    {u"", u""},      {u"naïme", u""},
  };
  for (const Row& r : rows) {
    std::u16string text;
    const bool found = root.GetValue(std::u16string(r.name), text);
    EXPECT_EQ(found, *r.found != 0) << U16ToUTF8(r.name);
    if (found) {
      EXPECT_EQ(text, r.found) << U16ToUTF8(r.name);
    }
  }
}

TEST(PathHelpers, Table) {
  EXPECT_EQ(ReplaceExtension(u"/a/Config.xml", u"bak"), u"/a/Config.bak");
  EXPECT_EQ(ReplaceExtension(u"/a/Config", u"bak"), u"/a/Config.bak");
  EXPECT_EQ(ReplaceExtension(u"/a.d/Config", u"bak"), u"/a.d/Config.bak");
  EXPECT_EQ(TrimTrailingSeparators(u"/a///", u'/'), u"/a");
  EXPECT_EQ(TrimTrailingSeparators(u"///", u'/'), u"");
  EXPECT_EQ(AppendPathComponent(u"/a", u"b", u'/'), u"/a/b");
  EXPECT_EQ(AppendPathComponent(u"", u"b", u'/'), u"b");
  EXPECT_EQ(AppendPathComponent(u"/a", u"/b", u'/'), u"/a/b");
  EXPECT_EQ(U16ToUTF8CString(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace
