// The account's ZRTP settings on the recording function table: each kind's default list in
// the row order of its table, the entries' and lists' API ("itemAt" out of range included),
// save and load in XML and JSON, stored lists that repeat an algorithm or name one the table
// lacks, reset, and the apply (the engine sees the selected entries in priority order, once
// per apply; nothing with the feature "zrtp" off or without a control).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../account/BagDocuments.h"
#include "OptionsTestSupport.h"
#include "app/glue/Controls.h"
#include "app/options/ZRTPOptions.h"

namespace optionstest {
namespace {

using accountstest::BagDocument;
using accountstest::Format;

// name:value:priority:selected of every entry, in list order ("S256:0:0:1 S384:1:1:1").
template <class List>
std::string Entries(const List& list) {
  std::string out;
  for (const auto& e : list)
    out += (out.empty() ? "" : " ") + U16ToUTF8(e->name.GetValue()) + ":" + std::to_string(e->GetValue()) + ":" +
           std::to_string(e->priority.GetValue()) + ":" + (e->selected.GetValue() ? "1" : "0");
  return out;
}

// The five lists of an options object, each as Entries() gives it, joined by " | ".
std::string AllEntries(const CZRTPOptions& o) {
  return Entries(o.hashAlgorithms) + " | " + Entries(o.cipherAlgorithms) + " | " + Entries(o.authTags) + " | " +
         Entries(o.keyAgreementMethods) + " | " + Entries(o.sasEncodings);
}

// The engine's id of the default ZRTP configuration, as the recording table writes it.
const std::string kAllUsers = "-1";

const char kDefaults[] =
    "S256:0:0:1 S384:1:1:1 | AES3:2:0:1 AES2:1:1:1 AES1:0:2:1 | HS32:0:0:1 HS80:1:1:1 | "
    "DH2K:1:0:1 EC25:2:1:1 DH3K:0:2:1 EC38:3:3:1 | B256:1:0:1 B32:0:1:1";

class ZRTPOptionsTest : public OptionsEngineTest {
 protected:
  // The ZRTP entries of the log since the last ClearRecord ("236(...) 237(7,0) ...").
  static std::string ZrtpCalls() {
    std::string out;
    for (const gluetest::Recorded& r : gluetest::Recorder::Log())
      if (r.slot >= 236 && r.slot <= 250) out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    return out;
  }
  // A list reordered and partly deselected: S384 first, AES1 and EC38 off, B32 before B256.
  static void Change(CZRTPOptions& o) {
    o.enable = CPropertyBoolean(true);
    o.hashAlgorithms.GetAt(0)->priority = CPropertyIntegerBase<int>(1);
    o.hashAlgorithms.GetAt(1)->priority = CPropertyIntegerBase<int>(0);
    o.cipherAlgorithms.GetAt(2)->selected = CPropertyBoolean(false);
    o.keyAgreementMethods.GetAt(3)->selected = CPropertyBoolean(false);
    o.keyAgreementMethods.GetAt(0)->priority = CPropertyIntegerBase<int>(9);
    o.sasEncodings.GetAt(1)->priority = CPropertyIntegerBase<int>(-3);
  }
};

TEST_F(ZRTPOptionsTest, NewOptionsHoldEachKindInTableRowOrder) {
  CZRTPOptions options(&phone_);
  EXPECT_FALSE(options.enable.GetValue());
  EXPECT_EQ(AllEntries(options), kDefaults);
  // The same through the API, and a reset after changes gives the same again, as new objects.
  EXPECT_EQ(provider_.Get(options.keyAgreementMethods, u"count").second, CVariant::FromSize(4));
  // Held, so that a new entry cannot take its address.
  const TRefCountPtr<CZRTPHashAlgorithm> before(options.hashAlgorithms.GetAt(0));
  Change(options);
  options.Apply(nullptr);
  options.enable.ResetModified();
  options.Reset();
  EXPECT_EQ(AllEntries(options), kDefaults);
  EXPECT_FALSE(options.enable.GetValue());
  EXPECT_TRUE(options.enable.IsModified());
  EXPECT_FALSE(options.hashAlgorithms.Contains(before.Get()));
  EXPECT_EQ(before->priority.GetValue(), 1);  // the old object kept what it had
}

TEST_F(ZRTPOptionsTest, EntryNamesPropertiesAndWrites) {
  // Names come from the kind's table; a value no row holds has none and is still selected.
  EXPECT_EQ(CZRTPHashAlgorithm(5, 3).name.GetValue(), u"");
  EXPECT_TRUE(CZRTPHashAlgorithm(5, 3).selected.GetValue());
  EXPECT_EQ(CZRTPKeyAgreementMethod(0, 0).name.GetValue(), u"DH3K");
  EXPECT_EQ(CZRTPKeyAgreementMethod(1, 0).name.GetValue(), u"DH2K");
  EXPECT_EQ(CZRTPSASEncoding(1, 0).name.GetValue(), u"B256");
  EXPECT_EQ(CZRTPSASEncoding(0, 0).name.GetValue(), u"B32");
  CZRTPAuthTag defaults;
  EXPECT_EQ(Entries(std::vector<CZRTPAuthTag*>{&defaults}), ":0:0:0");

  TRefCountPtr<CZRTPCipherAlgorithm> aes3 = MakeCounted<CZRTPCipherAlgorithm>(2, 0);
  EXPECT_EQ(aes3->name.GetValue(), u"AES3");
  EXPECT_EQ(provider_.Get(*aes3, u"ident").second, CVariant::FromLong(2));
  EXPECT_EQ(provider_.Get(*aes3, u"name").second, CVariant(u"AES3"));
  EXPECT_FALSE(provider_.Set(*aes3, u"ident", CVariant(1)));
  EXPECT_FALSE(provider_.Set(*aes3, u"name", CVariant(u"AES1")));
  EXPECT_EQ(aes3->GetValue(), 2);
  EXPECT_EQ(aes3->name.GetValue(), u"AES3");
  EXPECT_TRUE(provider_.Set(*aes3, u"priority", CVariant::FromLong(1)));
  EXPECT_EQ(aes3->priority.GetValue(), 1);
  // Past 32 bits it is refused, where its low bits (1 of 2^32+1) were taken.
  EXPECT_FALSE(provider_.Set(*aes3, u"priority", CVariant::FromLong(4294967298LL)));
  EXPECT_EQ(aes3->priority.GetValue(), 1);
  EXPECT_TRUE(provider_.Set(*aes3, u"selected", CVariant::FromLong(0)));
  EXPECT_FALSE(aes3->selected.GetValue());
  // Another kind's accessor does not reach a cipher entry.
  TAPIGetterContext read(&provider_);
  EXPECT_FALSE(
      GetZRTPHashAlgorithmClass(APITypeKey<CZRTPHashAlgorithm>())->FindProperty(u"ident")->Get(aes3.Get(), read));
  // Saved as four children in order; a load without "priority" keeps it.
  BagDocument out(Format::kXML, "");
  {
    CPropertyBag bag = out.Root(false);
    aes3->Persist(bag, true);
  }
  std::string compact;
  for (char c : out.Text())
    if (c != ' ' && c != '\n') compact += c;
  EXPECT_NE(
      compact.find("<options><name>AES3</name><id>2</id><priority>1</priority><selected>false</selected></options>"),
      std::string::npos)
      << out.Text();
  BagDocument in(Format::kXML, "<name>x</name><id>2</id><selected>true</selected>");
  CPropertyBag bag = in.Root(false);
  aes3->Persist(bag, false);
  EXPECT_EQ(aes3->priority.GetValue(), 1);
  EXPECT_EQ(aes3->name.GetValue(), u"x");  // the stored text, not the table's
  EXPECT_TRUE(aes3->selected.GetValue());
  // Reset: algorithm 0 and no name.
  aes3->Reset();
  EXPECT_EQ(aes3->GetValue(), 0);
  EXPECT_EQ(aes3->name.GetValue(), u"");
}

TEST_F(ZRTPOptionsTest, ItemAtHandsOverEntriesAndRefusesEveryOtherIndex) {
  CZRTPOptions options(&phone_);
  CZRTPKeyAgreementMethods& list = options.keyAgreementMethods;
  const CVariant callback = CVariant::ScriptHandle(5);
  struct Row {
    std::vector<CVariant> arguments;
    int code;
    const CAPIObject* entry;  // handed to the callback; null: an empty value; no callback at all for 2 and 3
  };
  const Row rows[] = {
      {{CVariant(0), callback}, 0, list.GetAt(0)},
      {{CVariant(3), callback}, 0, list.GetAt(3)},
      {{CVariant(-1), callback}, 12, nullptr},
      {{CVariant::FromLong(4), callback}, 12, nullptr},                // "count"
      {{CVariant::FromLong((1LL << 32) + 1), callback}, 12, nullptr},  // would be 1 in 32 bits
      {{CVariant(u"0"), callback}, 3, nullptr},
      {{CVariant(0)}, 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.arguments[0].ToString()));
    provider_.executed.clear();
    EXPECT_EQ(provider_.Call(list, u"itemAt", row.arguments), CVariant(row.code));
    if (row.code == 2 || row.code == 3) {
      EXPECT_TRUE(provider_.executed.empty());
      continue;
    }
    ASSERT_EQ(provider_.executed.size(), 1u);
    const std::vector<CVariant>& given = provider_.executed[0].second;
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0], CVariant(row.code));
    if (row.entry == nullptr) {
      EXPECT_TRUE(given[1].IsEmpty());
    } else {
      EXPECT_EQ(given[1].GetNumber(), row.entry->GetIdentity());
    }
  }
  EXPECT_EQ(provider_.Call(list, u"itemAt", {CVariant(1), callback}), CVariant(0));
  EXPECT_EQ(provider_.executed.back().second[1].GetNumber(), list.GetAt(1)->GetIdentity());
  EXPECT_EQ(U16ToUTF8(list.GetAt(1)->name.GetValue()), "EC25");
  EXPECT_FALSE(provider_.Set(list, u"count", CVariant::FromSize(1)));
}

// A new priority moves an entry only at the next apply; the saved order follows.
TEST_F(ZRTPOptionsTest, PrioritiesTakeEffectAtTheApply) {
  CZRTPOptions options(&phone_);
  CZRTPHashAlgorithms& hashes = options.hashAlgorithms;
  CZRTPHashAlgorithm* s256 = hashes.GetAt(0);
  EXPECT_TRUE(provider_.Set(*hashes.GetAt(1), u"priority", CVariant(0)));
  EXPECT_TRUE(provider_.Set(*s256, u"priority", CVariant(1)));
  EXPECT_EQ(hashes.GetAt(0), s256);
  XWrapperImp::CUserControl user(7, nullptr);
  hashes.Apply(&user);
  EXPECT_EQ(Entries(hashes), "S384:1:0:1 S256:0:1:1");
  const std::string saved = LoadAndSave(hashes, u"hash_algorithms", "<hash_algorithms/>");
  EXPECT_LT(saved.find("S384"), saved.find("S256")) << saved;
}

TEST_F(ZRTPOptionsTest, SavedAndLoadedInXMLAndJSON) {
  for (Format format : {Format::kXML, Format::kJSON}) {
    SCOPED_TRACE(accountstest::FormatName(format));
    CZRTPOptions options(&phone_);
    Change(options);
    BagDocument out(format, "");
    {
      CPropertyBag bag = out.Root(false);
      options.Persist(bag, u"zrtp", true, false);
    }
    const std::string text = out.Text();
    // "enabled" first, then the five lists in their order.
    size_t at = 0;
    for (const char* key :
         {"enabled", "hash_algorithms", "cipher_algorithms", "auth_tags", "key_agreement_methods", "sas_encodings"}) {
      const size_t found = text.find(key, at);
      ASSERT_NE(found, std::string::npos) << key << "\n" << text;
      at = found;
    }
    const size_t open = format == Format::kXML ? text.find("<options>") + 9 : text.find('{') + 1;
    const size_t close = format == Format::kXML ? text.rfind("</options>") : text.rfind('}');
    BagDocument in(format, text.substr(open, close - open));
    CZRTPOptions back(&phone_);
    {
      CPropertyBag bag = in.Root(false);
      back.Persist(bag, u"zrtp", false, false);
    }
    EXPECT_TRUE(back.enable.GetValue());
    EXPECT_EQ(AllEntries(back), AllEntries(options));
    EXPECT_EQ(AllEntries(back),
              "S256:0:1:1 S384:1:0:1 | AES3:2:0:1 AES2:1:1:1 AES1:0:2:0 | HS32:0:0:1 HS80:1:1:1 | "
              "DH2K:1:9:1 EC25:2:1:1 DH3K:0:2:1 EC38:3:3:0 | B256:1:0:1 B32:0:-3:1");
  }
}

// Faulty stored lists lose only their faulty elements: a repeated algorithm (the first wins),
// a value outside the table and an element without "id" are dropped with a line each; the
// list keeps its order and the other entries, and the rest of the settings load.
TEST_F(ZRTPOptionsTest, StoredListsWithRepeatsOrUnknownAlgorithms) {
  struct Row {
    const char* name;
    std::string hashes;    // the "hash_algorithms" element's content
    std::string expected;  // Entries() of the hash list after the load
    size_t droppedLines;
  };
  auto element = [](const std::string& content) { return "<hash_algorithm>" + content + "</hash_algorithm>"; };
  const Row rows[] = {
      {"reordered and one off", element("<id>1</id><selected>false</selected>") + element("<id>0</id>"),
       "S256:0:0:1 S384:1:1:0", 0},
      {"twice the same", element("<id>1</id><priority>5</priority>") + element("<id>1</id><priority>0</priority>"),
       "S256:0:0:1 S384:1:5:1", 1},
      {"outside the table", element("<id>7</id><priority>5</priority>") + element("<id>0</id><priority>4</priority>"),
       "S256:0:4:1 S384:1:1:1", 1},
      {"no id", element("<priority>5</priority>"), "S256:0:0:1 S384:1:1:1", 1},
      {"negative and huge", element("<id>-1</id>") + element("<id>4294967296</id>"), "S256:0:0:1 S384:1:1:1", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CZRTPOptions options(&phone_);
    TakeLog();
    BagDocument in(Format::kXML, "<zrtp><enabled>true</enabled><hash_algorithms>" + row.hashes +
                                     "</hash_algorithms><sas_encodings><sas_encoding><id>0</id><priority>-1</priority>"
                                     "</sas_encoding></sas_encodings></zrtp>");
    CPropertyBag bag = in.Root(false);
    options.Persist(bag, u"zrtp", false, false);
    EXPECT_EQ(Entries(options.hashAlgorithms), row.expected);
    EXPECT_TRUE(options.enable.GetValue());
    EXPECT_EQ(Entries(options.sasEncodings), "B256:1:0:1 B32:0:-1:1");
    size_t dropped = 0;
    for (const std::string& line : TakeLog())
      if (line.rfind("ZRTP list element hash_algorithm dropped: ", 0) == 0) ++dropped;
    EXPECT_EQ(dropped, row.droppedLines);
  }
}

// What the program wrote before the lists existed: an empty element for a new account, or a
// hand-written one it kept as it was. Either loads, and what it does not hold stays default.
TEST_F(ZRTPOptionsTest, ElementsOfEarlierFilesLoad) {
  const char* const elements[] = {
      "<zrtp/>",
      "<zrtp enabled=\"yes\"><enable>true</enable><hash_algorithms><algorithm id=\"S384\" priority=\"1\">selected"
      "</algorithm></hash_algorithms><future_key>kept</future_key></zrtp>",
  };
  for (const char* element : elements) {
    SCOPED_TRACE(element);
    CZRTPOptions options(&phone_);
    BagDocument in(Format::kXML, element);
    CPropertyBag bag = in.Root(false);
    options.Persist(bag, u"zrtp", false, false);
    EXPECT_FALSE(options.enable.GetValue());
    EXPECT_EQ(AllEntries(options), kDefaults);
  }
}

TEST_F(ZRTPOptionsTest, ApplyReplacesTheEngineListsWithTheSelectedEntries) {
  struct Row {
    const char* name;
    std::function<void(CZRTPOptions&)> change;
    std::string engine;  // after the enable flag, the expiry and the cache
  };
  const std::string defaults =
      "238(7) 237(7,0) 237(7,1) 240(7) 239(7,2) 239(7,1) 239(7,0) 242(7) 241(7,0) 241(7,1) 244(7) 243(7,1) 243(7,2) "
      "243(7,0) 243(7,3) 246(7) 245(7,1) 245(7,0)";
  const Row rows[] = {
      {"defaults, ZRTP off: the lists go all the same", nullptr, "247(7,0) " + defaults},
      {"reordered and partly deselected", [](CZRTPOptions& o) { Change(o); },
       "247(7,1) 238(7) 237(7,1) 237(7,0) 240(7) 239(7,2) 239(7,1) 242(7) 241(7,0) 241(7,1) 244(7) 243(7,2) "
       "243(7,0) 243(7,1) 246(7) 245(7,0) 245(7,1)"},
      {"nothing selected empties the engine lists",
       [](CZRTPOptions& o) {
         for (const auto& e : o.cipherAlgorithms) e->selected = CPropertyBoolean(false);
       },
       "247(7,0) 238(7) 237(7,0) 237(7,1) 240(7) 242(7) 241(7,0) 241(7,1) 244(7) 243(7,1) 243(7,2) 243(7,0) 243(7,3) "
       "246(7) 245(7,1) 245(7,0)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CZRTPOptions options(&phone_);
    if (row.change) row.change(options);
    XWrapperImp::CUserControl user(7, nullptr);
    ClearRecord();
    options.Apply(&user);
    const std::string calls = ZrtpCalls();
    const std::string expiry = "248(" + kAllUsers + ",-1) ";
    const std::string cache = "236(\"" + U16ToUTF8(phone_.GetApplicationPaths().ZrtpCachePath()) + "\") ";
    const size_t head = calls.find(' ') + 1;
    EXPECT_EQ(calls.substr(0, head) + calls.substr(head + expiry.size() + cache.size()), row.engine) << calls;
    EXPECT_EQ(calls.substr(head, expiry.size() + cache.size()), expiry + cache);
    // Once per apply: a second apply sends the same again, no more.
    ClearRecord();
    options.Apply(&user);
    EXPECT_EQ(ZrtpCalls(), calls);
    const std::vector<std::string> log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("ZRTP SAS encoding options applied. UserControl = ", 0), 0u) << log.back();
  }
}

TEST_F(ZRTPOptionsTest, NothingReachesTheEngineWithoutTheFeatureOrAControl) {
  CZRTPOptions options(&phone_);
  Change(options);
  XWrapperImp::CUserControl user(7, nullptr);
  ClearRecord();
  options.Apply(nullptr);
  options.hashAlgorithms.Apply(nullptr);
  options.hashAlgorithms.GetAt(0)->Apply(nullptr);
  EXPECT_EQ(ZrtpCalls(), "");
  EXPECT_TRUE(TakeLog().empty());
  DisableFeature(u"zrtp");
  options.Apply(&user);
  EXPECT_EQ(ZrtpCalls(), "");
  // An unselected entry adds nothing and writes no line; a selected one with a value the
  // table lacks still goes to the engine (which refuses it) with its line.
  ClearRecord();
  options.cipherAlgorithms.GetAt(2)->Apply(&user);
  CZRTPHashAlgorithm(5, 0).Apply(&user);
  EXPECT_EQ(ZrtpCalls(), "237(7,5)");
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Added ZRTP hash algorithm 5"});
}

TEST_F(ZRTPOptionsTest, OptionsAPI) {
  CZRTPOptions options(&phone_);
  EXPECT_TRUE(provider_.Set(options, u"enable", CVariant::FromBool(true)));
  EXPECT_TRUE(options.enable.GetValue());
  EXPECT_EQ(provider_.Get(options, u"enable").second, CVariant::FromBool(true));
  for (const char16_t* list :
       {u"hashAlgorithms", u"cipherAlgorithms", u"authTags", u"keyAgreementMethods", u"SASEncodings"}) {
    SCOPED_TRACE(U16ToUTF8(list));
    const CVariant first = provider_.Get(options, list).second;
    EXPECT_EQ(first.GetType(), CVariant::SCRIPTOBJECT);
    EXPECT_EQ(provider_.Get(options, list).second.GetNumber(), first.GetNumber());
    EXPECT_FALSE(provider_.Set(options, list, first));
  }
  EXPECT_EQ(provider_.Get(options, u"SASEncodings").second.GetNumber(), options.sasEncodings.GetIdentity());
  // "apply": the engine-wide cache alone, neither the flag nor the lists.
  ClearRecord();
  provider_.Call(options, u"apply");
  EXPECT_EQ(ZrtpCalls(),
            "248(" + kAllUsers + ",-1) 236(\"" + U16ToUTF8(phone_.GetApplicationPaths().ZrtpCachePath()) + "\")");
}

}  // namespace
}  // namespace optionstest
