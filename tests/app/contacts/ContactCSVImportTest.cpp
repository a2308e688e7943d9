// The CSV contact import over files in a temporary folder: what the first line names (line
// breaks, byte-order mark, character sets, a character cut by the read blocks), files read
// one after another and paths that are no file, a table of files with the contacts and
// refused lines each gives, a second build, files read later on the worker (a stale done of
// one among them), the turn a large import's source goes in, and the script's "release"
// called twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServiceFixture.h"
#include "app/contacts/ContactCSVImport.h"
#include "app/framework/TextConvert.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/Manager.h"

namespace contacttest {
namespace {

using Texts = std::vector<std::u16string>;

class ContactCSVImportTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
  }
  void TearDown() override {
    import = TRefCountPtr<CContactCSVImport>();
    ServiceFixture::TearDown();
  }
  std::u16string Write(const char* name, const std::string& bytes) {
    std::ofstream(folder.File8(name), std::ios::binary) << bytes;
    return folder.File(name);
  }
  Texts Header() {
    Texts out;
    for (uint32_t i = 0; i < import->GetColumnCount(); ++i) out.push_back(import->GetColumnName(i));
    return out;
  }
  int32_t Listed() {
    int32_t count = -1;
    import->GetContacts().GetManager()->GetCount(&count);
    return count;
  }
  // Builds the contacts and waits until the list shows count of them.
  bool ProcessAndWait(int32_t count) {
    import->ProcessData();
    return Pump([&] { return Listed() == count; });
  }
  CVariant Get(CAPIObject& o, const std::u16string& name) {
    TAPIGetterContext ctx(&provider);
    EXPECT_TRUE(o.GetProperty(name, ctx)) << U16ToUTF8(name);
    return ctx.result;
  }
  TRefCountPtr<CContactCSVImport> import;
};

TEST_F(ContactCSVImportTest, TheFirstLineNamesTheColumnsInTheFilesCharacterSet) {
  // A header cell whose Shift-JIS character (two bytes) starts on the last byte of the first
  // 4096-byte block.
  const std::string wide = std::string(4095, 'a') + "\x93\xfa" + ",Phone\n";
  struct Row {
    const char* what;
    std::string bytes;
    const char* charset;  // the converter opened first; null for none
    Texts header;
  };
  const Row rows[] = {
      {"CR LF and no final line break", "Name,Phone\r\nAnn,100\r\nBob,200", nullptr, {u"Name", u"Phone"}},
      {"quoted cells", "\"Last, First\",\"Ph\"\"one\"\n", nullptr, {u"Last, First", u"Ph\"one"}},
      {"an embedded line break", "\"Home\nPhone\",x\n", nullptr, {u"Home\nPhone", u"x"}},
      {"a leading line break", "\nName,Phone\n", nullptr, {u"Name", u"Phone"}},
      {"the byte-order mark is taken off", "\xEF\xBB\xBFName,Phone\n", nullptr, {u"Name", u"Phone"}},
      {"Latin-1 without a converter: refused, no names", "Caf\xE9,T\xE9l\n", nullptr, {}},
      {"Latin-1 through its converter", "Caf\xE9,T\xE9l\n", "ISO-8859-1", {u"Caf\u00e9", u"T\u00e9l"}},
      {"a character across the read blocks", wide, "Shift_JIS", {std::u16string(4095, u'a') + u"\u65e5", u"Phone"}},
      {"an empty file names nothing", "", nullptr, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
    if (row.charset) {
      ASSERT_TRUE(import->GetConverter().InitializeConverter(UTF8ToU16(row.charset)));
    }
    const std::u16string path = Write("in.csv", row.bytes);
    ASSERT_EQ(import->AnalyzeFile(path), row.header.empty() && !row.bytes.empty() ? 6 : 0);
    EXPECT_EQ(import->GetFileName(), path);
    EXPECT_EQ(Header(), row.header);
  }
}

TEST_F(ContactCSVImportTest, FilesAddRowsAndAMissingOneOrOneThatIsNoFileChangesNothing) {
  EXPECT_EQ(import->AnalyzeFile(folder.File("missing.csv")), 5);
  EXPECT_EQ(import->AnalyzeFile(folder.File("")), 4) << "a folder";
  EXPECT_EQ(import->AnalyzeFile(u"/dev/zero"), 4) << "a device is never read";
  EXPECT_EQ(import->GetFileName(), u"");
  ASSERT_EQ(import->AnalyzeFile(Write("a.csv", "Name,Phone\nAnn,100\nAnn,100\n")), 0);
  ASSERT_EQ(import->AnalyzeFile(Write("b.csv", "First,Number\nBob,200")), 0);
  EXPECT_EQ(Header(), (Texts{u"Name", u"Phone"})) << "the second file's first line is a data line";
  EXPECT_EQ(import->GetFileName(), folder.File("b.csv"));
  EXPECT_FALSE(import->SetColumnType(2, XContact::kFirstName));
  ASSERT_TRUE(import->SetColumnType(0, XContact::kFirstName));
  ASSERT_TRUE(import->SetColumnType(1, XContact::kHomePhone));
  // Every line after the first file's first is a contact of its own, duplicates and the
  // second file's captions included.
  EXPECT_TRUE(ProcessAndWait(4));
}

TEST_F(ContactCSVImportTest, ASecondBuildReplacesTheContactsItListed) {
  ASSERT_EQ(import->AnalyzeFile(Write("a.csv", "Name,Phone\nAnn,100\nBob,200\n")), 0);
  import->SetColumnType(0, XContact::kFirstName);
  import->SetColumnType(1, XContact::kHomePhone);
  ASSERT_TRUE(ProcessAndWait(2));
  ASSERT_EQ(import->AnalyzeFile(Write("b.csv", "Carl,300\n")), 0);
  // The earlier source leaves the list: its two contacts would otherwise be shown twice.
  ASSERT_TRUE(ProcessAndWait(3));
  TRefCountPtr<CContact> first = import->GetContacts().GetContactAt(0);
  ASSERT_TRUE(first);
}

// Each file: what "analyzeFile" and "processData" answer, the contacts listed (column 0 the
// first name, 1 the phone) and the lines refused.
TEST_F(ContactCSVImportTest, AFileGivesTheContactsAndTheRefusedLinesItShould) {
  std::string thousand = "First,Phone,Company\n";
  for (int i = 1; i <= 1000; ++i) {
    thousand += i == 8 ? std::string("\"Broken,Quote,+1 555 0000,X\n")
                       : "P" + std::to_string(i) + ",+1 555 " + std::to_string(i) + ",C\n";
  }
  std::string wide;
  for (int i = 0; i < 100000; ++i) wide += (i ? ",c" : "c") + std::to_string(i);
  wide += "\n" + wide + "\n";
  const std::string bigField = "N,P\nAnn,100\n\"" + std::string((1 << 20) + 1, 'x') + "\",1\nBob,200\n";
  struct Row {
    const char* what;
    std::string bytes;
    int analyzed, processed;
    int32_t listed;
    std::vector<std::string> refusals;  // "line reason"
    const char* charset = nullptr;      // the converter opened first; null for none
  };
  const Row rows[] = {
      {"an unclosed quote as the 8th of 1,000 rows", thousand, 6, 6, 999, {"9 unclosed quote"}},
      {"a byte-order mark and the column names",
       "\xEF\xBB\xBF"
       "First,Phone\r\nAnn,100\r\n",
       0,
       0,
       1,
       {}},
      {"doubled quotes", "N,P\n\"O\"\"Brien\",100\n\"\"\"Q\"\"\",200\n", 0, 0, 2, {}},
      {"quoted line breaks", "N,P\n\"Ann\r\nLee\",\"1\n00\"\nBob,200\n", 0, 0, 2, {}},
      {"invalid UTF-8", "N,P\nCaf\xE9,100\nBob,200\n", 6, 6, 1, {"2 invalid UTF-8 in field 1"}},
      {"an empty line", "N,P\nAnn,100\n\nBob,200\n", 0, 0, 2, {}},
      {"a byte US-ASCII does not have",
       "N,P\nCaf\xE9,100\nBob,200\n",
       6,
       6,
       1,
       {"2 invalid US-ASCII in field 1"},
       "US-ASCII"},
      {"an invalid Shift_JIS pair among good ones",
       "N,P\n\x93\xfa,100\nA\x81 ,200\nBob,\x93\xfa\n",
       6,
       6,
       2,
       {"3 invalid Shift_JIS in field 1"},
       "Shift_JIS"},
      {"a Shift_JIS character cut by the end of the file",
       "N,P\nAnn,100\nBob,200\x93",
       6,
       6,
       1,
       {"3 invalid Shift_JIS in field 2"},
       "Shift_JIS"},
      {"100,000 columns are refused, not misread", wide, 6, 6, 0, {"1 more than 256 fields", "2 more than 256 fields"}},
      {"a 1 MiB field stops the file, keeping what came before", bigField, 7, 7, 1, {"3 a line longer than 1 MiB"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
    if (row.charset) {
      ASSERT_TRUE(import->GetConverter().InitializeConverter(UTF8ToU16(row.charset)));
    }
    EXPECT_EQ(import->AnalyzeFile(Write("in.csv", row.bytes)), row.analyzed);
    import->SetColumnType(0, XContact::kFirstName);
    import->SetColumnType(1, XContact::kHomePhone);
    EXPECT_EQ(import->ProcessData(), row.processed);
    EXPECT_TRUE(Pump([&] { return Listed() == row.listed; })) << Listed();
    std::vector<std::string> refusals;
    for (const auto& r : import->GetRefusals()) refusals.push_back(std::to_string(r.line) + " " + U16ToUTF8(r.reason));
    EXPECT_EQ(refusals, row.refusals);
    EXPECT_EQ(import->GetRefusedCount(), row.refusals.size());
    EXPECT_TRUE(Pump([&] { return import->GetError() == (row.refusals.empty() ? 0 : 6); })) << import->GetError();
  }
}

// Files of 1 MiB or more asked for by a caller that can wait go to the worker one after
// another, and a file asked for while they wait (a small one too) waits its turn; they are
// answered in the order asked, by the worker or by a read at once or a build that comes
// first, and tell what the same files read at once tell: the same answers, the same refused
// lines.
TEST_F(ContactCSVImportTest, FilesReadLaterAreAnsweredInTurnAsIfReadAtOnce) {
  const auto large = [](int badAt) {
    std::string bytes = "Name,Phone\n";
    for (int i = 0; bytes.size() < CContactCSVImport::kReadAtOnceBytes + 1000; ++i)
      bytes += (i == badAt ? "\"Bad\"x,1\n" : "") + ("Person " + std::to_string(i) + ",+1555" + std::to_string(i) + "\n");
    return bytes;
  };
  const std::vector<std::u16string> files = {Write("a.csv", large(7)), Write("b.csv", large(30000)),
                                             Write("c.csv", "Name,Phone\nCarl,300\n")};
  using R = CContactCSVImport::Result;
  const std::vector<R> expected = {R::kRefused, R::kRefused, R::kRead};
  // What the same files give read at once.
  auto atOnce = MakeCounted<CContactCSVImport>(phone.Key());
  atOnce->Initialize(',', '"');
  for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(atOnce->AnalyzeFile(files[i]), expected[i]);
  ASSERT_EQ(atOnce->GetRefusals().size(), 2u);

  // Who answers them: the worker (while the test plays the application thread), a read at
  // once or a build.
  enum Drain { kByWorker, kByReadAtOnce, kByBuild };
  struct Row {
    const char* name;
    Drain drain;
  };
  for (const Row& row : {Row{"by the worker", kByWorker}, Row{"by a read at once after them", kByReadAtOnce},
                         Row{"by a build after them", kByBuild}}) {
    SCOPED_TRACE(row.name);
    auto later = MakeCounted<CContactCSVImport>(phone.Key());
    later->Initialize(',', '"');
    std::vector<std::pair<size_t, R>> answered;
    int64_t held = atOnce->GetRefCount();  // once the worker's reference has gone
    for (size_t i = 0; i < files.size(); ++i) {
      const std::optional<R> now = later->AnalyzeFileLater(files[i], [&answered, i] {
        return CContactCSVImport::Answer([&answered, i](R result) { answered.emplace_back(i, result); });
      });
      EXPECT_FALSE(now.has_value()) << "file " << i << " read at once";
    }
    if (row.drain == kByReadAtOnce) {
      EXPECT_EQ(later->AnalyzeFile(Write("d.csv", "Name,Phone\nDora,400\n")), R::kRead);
      EXPECT_EQ(later->GetFileName(), folder.File("d.csv"));
    } else if (row.drain == kByBuild) {
      // From every file's rows: the refused lines of the first two tell.
      EXPECT_EQ(later->ProcessData(), R::kRefused);
      EXPECT_EQ(answered.size(), files.size()) << "built before the files were in";
      EXPECT_EQ(later->GetFileName(), files.back());
      held = later->GetRefCount() - 1;  // once the first file's worker has let go; the build holds it too
    } else {
      EXPECT_TRUE(Pump([&] { return answered.size() == files.size(); }));
      EXPECT_EQ(later->GetFileName(), files.back());
    }
    ASSERT_EQ(answered.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(answered[i], std::make_pair(i, expected[i]));
    ASSERT_EQ(later->GetRefusals().size(), atOnce->GetRefusals().size());
    for (size_t i = 0; i < atOnce->GetRefusals().size(); ++i) {
      EXPECT_EQ(later->GetRefusals()[i].file, atOnce->GetRefusals()[i].file);
      EXPECT_EQ(later->GetRefusals()[i].line, atOnce->GetRefusals()[i].line);
      EXPECT_EQ(later->GetRefusals()[i].reason, atOnce->GetRefusals()[i].reason);
    }
    EXPECT_EQ(later->GetRefusedCount(), 2u);
    EXPECT_EQ(later->GetColumnCount(), 2u);
    // The worker's reference goes once its done is told: held as the one read at once is
    // (whose refused lines the recording provider holds too).
    EXPECT_TRUE(Pump([&] { return later->GetRefCount() == held; })) << later->GetRefCount() << " for " << held;
  }
}

// A build for a caller that can wait is answered once its list is whole: the list holds every
// row and the import reads ready when it is told (the source lists 5,000 contacts a turn). A
// second build asked meanwhile tells the first as it replaces its list, and is told in turn.
TEST_F(ContactCSVImportTest, ABuildAnsweredLaterIsAnsweredOnceItsListIsWhole) {
  constexpr int32_t kRows = 12000;
  std::string bytes = "Name,Phone\n";
  for (int i = 0; i < kRows; ++i) bytes += "Person " + std::to_string(i) + ",+1555" + std::to_string(i) + "\n";
  ASSERT_EQ(import->AnalyzeFile(Write("a.csv", bytes)), CContactCSVImport::kRead);
  ASSERT_TRUE(import->SetColumnType(0, 4) && import->SetColumnType(1, 14));
  struct Told {
    int32_t listed = -1, state = -1;
    int times = 0;
  };
  Told first, second;
  const auto later = [&](Told& told) {
    return [&] {
      return CContactCSVImport::Answer([&](CContactCSVImport::Result result) {
        EXPECT_EQ(result, CContactCSVImport::kRead);
        told = Told{Listed(), import->GetState(), told.times + 1};
      });
    };
  };
  EXPECT_FALSE(import->ProcessDataLater(later(first)).has_value());
  EXPECT_EQ(first.times, 0) << "answered as the build began";
  ASSERT_TRUE(Pump([&] { return first.times > 0; }));
  EXPECT_EQ(first.listed, kRows);
  EXPECT_EQ(first.state, ECONTACT_SERVICE_STATE_READY);

  first = Told();
  EXPECT_FALSE(import->ProcessDataLater(later(first)).has_value());
  EXPECT_FALSE(import->ProcessDataLater(later(second)).has_value());
  EXPECT_EQ(first.times, 1) << "the first build's caller waits while another replaces its list";
  EXPECT_EQ(second.times, 0);
  ASSERT_TRUE(Pump([&] { return second.times > 0; }));
  EXPECT_EQ(second.listed, kRows);
  EXPECT_EQ(second.state, ECONTACT_SERVICE_STATE_READY);
  // No row, and no file at all: told as soon as the empty list is whole.
  for (const char* bytes : {"Name,Phone\n", ""}) {
    SCOPED_TRACE(bytes);
    import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
    if (*bytes) ASSERT_EQ(import->AnalyzeFile(Write("empty.csv", bytes)), CContactCSVImport::kRead);
    Told empty;
    EXPECT_FALSE(import->ProcessDataLater(later(empty)).has_value());
    ASSERT_TRUE(Pump([&] { return empty.times > 0; }));
    EXPECT_EQ(empty.listed, 0);
    EXPECT_EQ(empty.state, ECONTACT_SERVICE_STATE_READY);
  }
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  Pump([&] { return std::chrono::steady_clock::now() > settled; });  // told no more after
  EXPECT_EQ(first.times, 1);
  EXPECT_EQ(second.times, 1);
}

// A read at once joins the worker that read the file before it, whose done is still queued.
// A large read started then has a worker of its own: the old done, run after that start, is
// dropped, and leaves the new read to its worker (which pauses 2 s after its first MiB, the
// import's test hook) instead of waiting for it on the application thread.
TEST_F(ContactCSVImportTest, AStaleReadDoneLeavesTheNextReadToItsWorker) {
  using R = CContactCSVImport::Result;
  std::string large = "Name,Phone\n";
  for (int i = 0; large.size() < CContactCSVImport::kReadAtOnceBytes + 1000; ++i)
    large += "Person " + std::to_string(i) + ",+1555" + std::to_string(i) + "\n";
  const std::u16string first = Write("a.csv", large), next = Write("c.csv", large);
  std::vector<std::pair<std::u16string, R>> answered;
  const auto later = [this, &answered](const std::u16string& path) {
    return import->AnalyzeFileLater(path, [&answered, path] {
      return CContactCSVImport::Answer([&answered, path](R result) { answered.emplace_back(path, result); });
    });
  };
  const int64_t unread = import->GetRefCount();
  ASSERT_FALSE(later(first).has_value());
  ASSERT_EQ(import->AnalyzeFile(Write("b.csv", "Name,Phone\nBob,200\n")), R::kRead);
  ASSERT_EQ(answered.size(), 1u) << "the worker's file is told before the one read at once";
  ::setenv("VORLAN_TEST_HOLD_CSV_READ_MS", "2000", 1);
  EXPECT_FALSE(later(next).has_value());
  // Each worker holds the import until its done has run: the first one's goes now.
  const int64_t bothHeld = import->GetRefCount();
  EXPECT_EQ(bothHeld, unread + 2);
  EXPECT_TRUE(Pump([&] { return import->GetRefCount() < bothHeld; }));
  EXPECT_EQ(answered.size(), 1u) << "the stale done waited for the new read on the application thread";
  EXPECT_TRUE(Pump([&] { return answered.size() == 2 && import->GetRefCount() == unread; }));
  ::unsetenv("VORLAN_TEST_HOLD_CSV_READ_MS");  // once the worker that reads it is over
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[1], std::make_pair(next, R::kRead));
  EXPECT_EQ(import->GetFileName(), next);
}

// From 100,000 contacts listed, an import's source (its contacts and cells) is let go in a
// later turn of the application thread than the import's release, behind what came meanwhile;
// a smaller one at once. The test holds the source too: its count, read as the release
// returns, tells whether the import still held it then.
TEST_F(ContactCSVImportTest, ALargeImportsSourceGoesInATurnAfterItsRelease) {
  struct Row {
    const char* name;
    int32_t contacts;
    bool later;
  };
  for (const Row& row : {Row{"one below the bound: at once", 99999, false}, Row{"at the bound: later", 100000, true}}) {
    SCOPED_TRACE(row.name);
    std::string bytes = "Name,Phone\n";
    for (int32_t i = 0; i < row.contacts; ++i) bytes += "P" + std::to_string(i) + "," + std::to_string(10000 + i) + "\n";
    import = MakeCounted<CContactCSVImport>(phone.Key());
    import->Initialize(',', '"');
    ASSERT_EQ(import->AnalyzeFile(Write("large.csv", bytes)), 0);
    import->SetColumnType(0, XContact::kFirstName);
    import->SetColumnType(1, XContact::kHomePhone);
    ASSERT_TRUE(ProcessAndWait(row.contacts));
    XContact::Contact* contact = nullptr;
    XContact::Service* source = nullptr;
    ASSERT_EQ(import->GetContacts().GetManager()->GetContact(0, &contact, &source), 0);
    contact->Release();
    ASSERT_NE(source, nullptr);
    const auto count = [source] {
      source->AddRef();
      return source->Release();
    };
    // The events kept hold the import as a client's would until it read them.
    provider.fired.clear();
    ASSERT_EQ(import->GetRefCount(), 1) << "nothing else holds the import: dropping it releases it";
    import = TRefCountPtr<CContactCSVImport>();
    if (row.later) {
      EXPECT_GT(count(), 1) << "the source went with the release, in the same turn";
    } else {
      EXPECT_EQ(count(), 1) << "a small source waits for a later turn";
    }
    EXPECT_TRUE(Pump([&] { return count() == 1; })) << count();
    source->Release();
  }
}

// 1,500 refused lines and then one over 1 MiB: the refusals past the first 1,000 are only
// counted, but the line the reading stopped at is still told as the last refusal.
TEST_F(ContactCSVImportTest, ThroughTheApiTheStopIsTheLastRefusalPastTheKeptOnes) {
  std::string bytes = "N,P\n";
  for (int i = 0; i < 1500; ++i) bytes += "\"a\"b,1\n";
  bytes += std::string((1 << 20) + 1, 'x') + "\nAnn,100\n";
  TRefCountPtr<CContactCSVImport> held = MakeCounted<CContactCSVImport>(phone.Key());
  CContactCSVImport* raw = held.Get();
  raw->Initialize(',', '"');
  EXPECT_EQ(provider.Call(*raw, u"analyzeFile", {CVariant(Write("many.csv", bytes))}), CVariant(7));
  EXPECT_EQ(Get(*raw, u"refusedCount"), CVariant::FromSize(1501));
  struct Row {
    int index;
    int64_t line;
    const char16_t* reason;
  };
  const Row rows[] = {{0, 2, u"text after a closing quote"},
                      {999, 1001, u"text after a closing quote"},
                      {1000, 0, u""},  // counted, not kept
                      {1500, 1502, u"a line longer than 1 MiB"},
                      {1501, 0, u""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(provider.Call(*raw, u"refusedLineAt", {CVariant(row.index)}), CVariant::FromLong(row.line));
    EXPECT_EQ(provider.Call(*raw, u"refusedReasonAt", {CVariant(row.index)}), CVariant(row.reason));
  }
}

TEST_F(ContactCSVImportTest, ThroughTheApiReleaseGivesUpTheScriptsReferenceOnce) {
  auto* raw = new CContactCSVImport(phone.Key());
  TRefCountPtr<CContactCSVImport> held(raw);
  raw->AddScriptReference();
  raw->Initialize(';', '\'');
  EXPECT_EQ(Get(*raw, u"separator"), CVariant(u";"));
  EXPECT_EQ(Get(*raw, u"quote"), CVariant(u"'"));
  EXPECT_EQ(Get(*raw, u"type"), CVariant(8));
  EXPECT_EQ(provider.Call(*raw, u"analyzeFile", {}), CVariant(2));
  EXPECT_EQ(provider.Call(*raw, u"analyzeFile", {CVariant(1)}), CVariant(3));
  EXPECT_EQ(provider.Call(*raw, u"analyzeFile", {CVariant(Write("a.csv", "N;P\n'x;y';2\n"))}), CVariant(0));
  EXPECT_EQ(Get(*raw, u"columnCount"), CVariant::FromSize(2));
  EXPECT_EQ(provider.Call(*raw, u"columnNameAt", {CVariant(1)}), CVariant(u"P"));
  EXPECT_EQ(provider.Call(*raw, u"columnNameAt", {CVariant(-1)}), CVariant(u""));
  EXPECT_EQ(provider.Call(*raw, u"setColumnType", {CVariant(2), CVariant(2)}), CVariant(1));
  EXPECT_EQ(provider.Call(*raw, u"setColumnType", {CVariant(0)}), CVariant(2));
  EXPECT_EQ(provider.Call(*raw, u"setColumnType", {CVariant(0), CVariant(2)}), CVariant(0));
  EXPECT_EQ(provider.Call(*raw, u"setColumnType", {CVariant(1), CVariant(14)}), CVariant(0));
  EXPECT_EQ(provider.Call(*raw, u"processData", {}), CVariant(0));
  import = held;
  EXPECT_TRUE(Pump([&] { return Listed() == 1; }));
  EXPECT_EQ(Get(*raw, u"refusedCount"), CVariant::FromSize(0));
  EXPECT_EQ(provider.Call(*raw, u"refusedLineAt", {CVariant(0)}), CVariant::FromLong(0));
  EXPECT_EQ(provider.Call(*raw, u"refusedReasonAt", {CVariant(0)}), CVariant(u""));
  import = TRefCountPtr<CContactCSVImport>();
  const int64_t before = held->GetRefCount();  // the listed contacts hold their service too
  // Twice: the second must not free what the test still holds (ASan shows a use after free).
  EXPECT_EQ(provider.Call(*raw, u"release", {}), CVariant(0));
  EXPECT_EQ(provider.Call(*raw, u"release", {}), CVariant(0));
  EXPECT_EQ(held->GetRefCount(), before - 1);
  EXPECT_EQ(raw->GetFileName(), folder.File("a.csv"));
}

}  // namespace
}  // namespace contacttest
