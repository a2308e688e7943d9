// The CSV importer: how bytes split into rows and fields (quotes, line breaks, byte-order
// mark, invalid UTF-8), fed whole and one byte at a time; the column texts and the column
// map; the contacts handed on and the in-memory source it builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandlerRecorder.h"
#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/Importer.h"

namespace {

using Lines = std::vector<std::string>;

std::string Text(XContact::XString s) { return XCommonImp::ToUTF8(s.data, s.length); }

// Each contact handed on as "id first-name phone".
class Collector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  void OnSearchComplete(XContact::Service*) override {}
  void OnContactInserted(XContact::Contact* c, XContact::Service*) override {
    XContact::XString id, first, number;
    c->GetId(&id);
    XContact::Name* name = nullptr;
    c->GetName(&name);
    if (name) {
      name->GetFirst(&first);
      name->Release();
    }
    XContact::Phone* phone = nullptr;
    c->GetPhone(&phone);
    if (phone) {
      phone->GetPhone(&number);
      phone->Release();
    }
    lines.push_back(Text(id) + " " + Text(first) + " " + Text(number));
  }
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}
  Lines lines;
};

class CommaSepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (importer) importer->Release();
  }
  void Make(const std::string& bytes, bool bytewise = false) {
    ASSERT_EQ(XContact::CreateCommaSep(0, ',', '"', &importer), 0);
    if (bytewise) {
      for (char c : bytes) importer->Parse(&c, 1);
    } else {
      importer->Parse(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
  }
  // The first row's texts that can be read, in order.
  Lines Header() {
    Lines out;
    XContact::XString s;
    for (uint32_t i = 0; importer->GetColumnName(i, &s) == 0; ++i) out.push_back(Text(s));
    return out;
  }
  uint32_t Count() {
    uint32_t n = 99;
    importer->GetColumnCount(&n);
    return n;
  }
  Lines Imported() {
    auto* collector = new Collector;
    EXPECT_EQ(importer->Import(collector), 0);
    Lines out = collector->lines;
    collector->Release();
    return out;
  }
  bool Logged(const std::string& text) {
    for (const auto& line : installed.context.Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }
  InstalledContext installed;
  XContact::Importer* importer = nullptr;
};

TEST_F(CommaSepTest, BytesSplitIntoTheFirstRowsFields) {
  struct Row {
    const char* what;
    std::string input;
    uint32_t count;  // first-row column count
    Lines header;    // the first-row texts that can be read
  };
  const Row rows[] = {
      {"plain", "a,b\n", 2, {"a", "b"}},
      {"no final line break: only fields ended by a separator", "a,b", 0, {"a"}},
      {"a leading line break makes one empty field", "\na,b\n", 1, {""}},
      {"the byte-order mark stays in the first field", "\xEF\xBB\xBFName,Phone\n", 2, {"\xEF\xBB\xBFName", "Phone"}},
      {"a quoted separator", "\"one,two\",three\n", 2, {"one,two", "three"}},
      {"a doubled quote is no escape", "\"a\"\"b\"\n", 1, {"ab"}},
      {"three quotes around a letter", "\"\"\"a\"\"\"\n", 1, {"\"a\""}},
      {"a quote left open takes the line break", "\"\"\"x\"\nnext\"\n", 1, {"\"x\nnext"}},
      {"quotes anywhere join the field", "ab\"c,d\"e\n", 1, {"abc,de"}},
      {"a quoted line feed", "\"a\nb\",c\n", 2, {"a\nb", "c"}},
      {"an empty quoted field swallows the separator", "\"\",x\"\n", 1, {"\",x"}},
      {"two separators give an empty field", "a,,b\n", 3, {"a", "", "b"}},
      {"invalid UTF-8 gives an empty field", "caf\xE9,1\n", 2, {"", "1"}},
      {"CR LF ends the row", "a,b\r\nc\n", 2, {"a", "b"}},
      {"empty input", "", 0, {}},
  };
  for (const Row& row : rows) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (bytewise ? " (one byte at a time)" : ""));
      Make(row.input, bytewise);
      EXPECT_EQ(Count(), row.count);
      EXPECT_EQ(Header(), row.header);
      importer->Release();
      importer = nullptr;
    }
  }
  EXPECT_TRUE(Logged("Invalid column index"));
}

TEST_F(CommaSepTest, EachRowWithANameAndAPhoneBecomesAContactNumberedByItsRow) {
  struct Row {
    const char* what;
    std::string input;
    Lines contacts;
  };
  const Row rows[] = {
      {"the caption row is a contact too",
       "Name,Phone\r\nAnn,100\r\nBob,200\n",
       {"1 Name Phone", "2 Ann 100", "3 Bob 200"}},
      {"blank lines take no number", "Ann,100\r\n\r\n\n\rBob,200\n", {"1 Ann 100", "2 Bob 200"}},
      {"a row without a phone or a name is not handed on", "Ann,\n,200\nBob,200\n", {"3 Bob 200"}},
      {"a quoted line break stays in one row", "\"Ann\nLee\",100\nBob,200\n", {"1 Ann\nLee 100", "2 Bob 200"}},
      {"an unmapped third column is ignored", "Ann,100,x\n", {"1 Ann 100"}},
      {"nothing", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Make(row.input);
    importer->SetColumnProperty(0, XContact::kFirstName);  // refused for "nothing": it has no first row
    importer->SetColumnProperty(1, XContact::kHomePhone);
    EXPECT_EQ(Imported(), row.contacts);
    EXPECT_EQ(Imported(), row.contacts) << "a second import goes over the same cells";
    importer->Release();
    importer = nullptr;
  }
  EXPECT_TRUE(Logged("Contact should have a phone set"));
  EXPECT_TRUE(Logged("Contact should have a name set"));
}

TEST_F(CommaSepTest, ColumnsAreAddressedByTheFirstRowAndColumnsFrom256ShareTheMap) {
  std::string header, data;
  for (int i = 0; i <= 300; ++i) {
    header += (i ? "," : "") + std::string("c") + std::to_string(i);
    data += (i ? "," : "") + std::string(i == 44 ? "Eve" : i == 1 ? "123" : "");
  }
  Make(header + "\n" + data + "\n");
  EXPECT_EQ(Count(), 301u);
  XContact::XString s;
  ASSERT_EQ(importer->GetColumnName(300, &s), 0);
  EXPECT_EQ(Text(s), "c300");
  EXPECT_EQ(importer->GetColumnName(301, &s), -1);
  EXPECT_EQ(importer->SetColumnProperty(301, XContact::kFirstName), -1);
  ASSERT_EQ(importer->SetColumnProperty(1, XContact::kHomePhone), 0);
  // Column 300 uses the map entry of column 44, so the data row's first name comes from
  // cell 44; in the caption row cell 300 overwrites it, and cell 257 adds a phone as column 1.
  ASSERT_EQ(importer->SetColumnProperty(300, XContact::kFirstName), 0);
  EXPECT_EQ(Imported(), (Lines{"1 c300 c257", "2 Eve 123"}));
}

TEST_F(CommaSepTest, RefusedArgumentsAnswerWhy) {
  XContact::Importer* other = nullptr;
  Make("a\n");
  other = importer;
  EXPECT_EQ(XContact::CreateCommaSep(0, ',', '"', &other), -1);
  EXPECT_EQ(importer->Import(nullptr), -1);
  XContact::Service* service = reinterpret_cast<XContact::Service*>(importer);  // any filled pointer
  EXPECT_EQ(importer->CreateService(&service), -1);
  EXPECT_TRUE(Logged("Invalid handler"));
  EXPECT_TRUE(Logged("rpTarget should point to an empty pointer"));
}

TEST_F(CommaSepTest, TheBuiltSourceIsReadyListsCompleteRowsAndKnowsEveryRow) {
  struct Row {
    const char* what;
    std::string input;
    Lines subscribed;  // what a handler subscribing afterwards is told
    std::u16string lookup;
    Lines found;
  };
  const Row rows[] = {
      {"complete and incomplete rows", "Ann,100\nBob,\n", {"status 0", "insert 1"}, u"2", {"insert 2", "complete"}},
      {"no cells: one empty contact, none listed", "", {"status 0"}, u"1", {"insert 1", "complete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Make(row.input);
    importer->SetColumnProperty(0, XContact::kFirstName);
    importer->SetColumnProperty(1, XContact::kHomePhone);
    XContact::Service* service = nullptr;
    ASSERT_EQ(importer->CreateService(&service), 0);
    importer->Release();  // the source outlives its importer
    importer = nullptr;
    auto* recorder = new Recorder;
    ASSERT_EQ(service->Subscribe(recorder), 0);
    EXPECT_EQ(recorder->Take(), row.subscribed);
    XCommon::Control* control = nullptr;
    ASSERT_EQ(service->Lookup(row.lookup.data(), static_cast<uint32_t>(row.lookup.size()), recorder, &control), 0);
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    installed.context.RunOne();
    EXPECT_EQ(recorder->Take(), row.found);
    control->Release();
    service->Unsubscribe(recorder);
    service->Release();
    recorder->Release();
  }
}

}  // namespace
