// The certificate exception store in a data folder of the test's own: one prompt per
// certificate, answers, the exception files and what Load takes from the folder; and the
// record's persistence.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/certificates/CertExceptionStore.h"
#include "app/certificates/SecureCertificateErrorData.h"
#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/LibraryWrapper.h"
#include "sip/stack/test_certs.h"

namespace {

namespace fs = std::filesystem;

// A fresh self-signed certificate for cn, in PEM form.
std::string MakeCertificatePem(const std::string& cn) {
  return sip::test::makeCert(cn.c_str(), nullptr, nullptr, 0, 3600)->pem();
}

CSecureCertificateErrorData Record(const std::string& pem, int32_t mask = 1, const char* expected = "sip.test") {
  return MakeCertificateErrorData(mask, "CN=server", "CN=server", "then", "later", expected, "server", pem.c_str(),
                                  pem.size());
}

struct FakeProcessor : ICertificateProcessor {
  int AddCertificateErrorHandler(ICertificateErrorHandler* h) override {
    handlers.push_back(h);
    return 0;
  }
  int RemoveCertificateErrorHandler(ICertificateErrorHandler* h) override {
    ++removed;
    return 0;
  }
  bool AddKnownCertificate(const char* pem, int32_t length) override {
    known.emplace_back(pem, static_cast<size_t>(length));
    return refuses;
  }
  bool AddAcceptedCertificate(const char* pem, int32_t length, int32_t mask, const char* host) override {
    if (host) knownForHost.emplace_back(std::string(host) + "|" + std::string(pem, static_cast<size_t>(length)));
    else known.emplace_back(pem, static_cast<size_t>(length));
    masks.push_back(mask);
    return refuses;
  }
  std::vector<ICertificateErrorHandler*> handlers;
  int removed = 0;
  std::vector<std::string> known;         // accepted for no host
  std::vector<std::string> knownForHost;  // host, a bar, the PEM
  std::vector<int32_t> masks;             // of every acceptance, in order
  bool refuses = false;
};

struct FakePrompt : ICertificateExceptionPrompt {
  void PromptCertificateException(const CSecureCertificateErrorData& error) override { prompts.push_back(error); }
  std::vector<CSecureCertificateErrorData> prompts;
};

// The real engine, bound through the glue: the exception keys are its SHA-1 digests.
class CertExceptionStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    wrapper_ = std::make_unique<CLibraryWrapper>(phone_, nullptr);
    root_ = fs::path(::testing::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
    const char* old = getenv("XDG_DATA_HOME");
    savedData_ = old ? old : "";
    hadData_ = old != nullptr;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    folder_ = root_ / "Vorlan5" / "CertificateExceptions";
  }
  void TearDown() override {
    wrapper_.reset();
    if (hadData_) {
      setenv("XDG_DATA_HOME", savedData_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  // The files of the folder, the backups beside them aside.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    if (!fs::exists(folder_)) return out;
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path().extension() != ".bak") out.push_back(e.path().filename().string());
    return out;
  }

  // The store of a later start reading the folder: the engine knows pem from it, and meeting
  // pem asks nothing.
  void ExpectKnownAtTheNextStart(const std::string& pem) {
    FakeProcessor next;
    FakePrompt asked;
    CCertExceptionStore store(&next);
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(next.known, std::vector<std::string>{pem});
    store.AddPromptHandler(&asked);
    store.OnCertificateError(Record(pem));
    EXPECT_TRUE(asked.prompts.empty());
  }

  XWrapperImp::IPhoneHandler phone_;
  std::unique_ptr<CLibraryWrapper> wrapper_;
  fs::path root_;
  fs::path folder_;
  std::string savedData_;
  bool hadData_ = false;
  FakeProcessor processor_;
  FakePrompt prompt_;
};

TEST_F(CertExceptionStoreTest, OnePromptPerCertificateWhateverWentWrong) {
  CCertExceptionStore store(&processor_);
  EXPECT_EQ(processor_.handlers, std::vector<ICertificateErrorHandler*>{&store});
  EXPECT_TRUE(store.AddPromptHandler(&prompt_));
  EXPECT_FALSE(store.AddPromptHandler(&prompt_));
  const std::string pem = MakeCertificatePem("server");
  store.OnCertificateError(Record(pem, 1));
  store.OnCertificateError(Record(pem, 1));
  store.OnCertificateError(Record(pem, 4, "other.test"));  // differs only in mask and name
  EXPECT_EQ(prompt_.prompts.size(), 1u);
  store.OnCertificateError(Record(MakeCertificatePem("server")));  // another certificate
  EXPECT_EQ(prompt_.prompts.size(), 2u);
  const std::u16string key = CCertExceptionStore::MakeExceptionKey(Record(pem));
  EXPECT_EQ(key.size(), 40u);
  EXPECT_EQ(key, CCertExceptionStore::MakeExceptionKey(Record(pem, 9, "x")));
}

TEST_F(CertExceptionStoreTest, RejectWritesNothingAndStopsPromptsForTheRun) {
  CCertExceptionStore store(&processor_);
  store.AddPromptHandler(&prompt_);
  const std::string pem = MakeCertificatePem("server");
  ASSERT_TRUE(store.Load());
  store.OnCertificateError(Record(pem));
  EXPECT_TRUE(store.RejectCertificate(Record(pem)));
  store.OnCertificateError(Record(pem));
  EXPECT_EQ(prompt_.prompts.size(), 1u);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(processor_.known.empty());
  EXPECT_EQ(store.GetCount(), 1u);
  // An answer for an error that is not pending changes nothing and still succeeds.
  EXPECT_TRUE(store.AddCertificate(Record(pem)));
  EXPECT_TRUE(processor_.known.empty());
}

// The folder gone before the answer: the certificate is trusted for the run, but the answer
// says that the next start will not know it.
TEST_F(CertExceptionStoreTest, AcceptWhoseFileCannotBeWrittenAnswersFalse) {
  const std::string pem = MakeCertificatePem("server");
  CCertExceptionStore store(&processor_);
  ASSERT_TRUE(store.Load());
  store.AddPromptHandler(&prompt_);
  store.OnCertificateError(Record(pem));
  fs::remove_all(folder_);
  EXPECT_FALSE(store.AddCertificate(Record(pem)));
  EXPECT_EQ(processor_.known, std::vector<std::string>{pem});
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(store.GetCount(), 1u);
}

TEST_F(CertExceptionStoreTest, AcceptWritesTheKeyFileAndHandsThePemOver) {
  const std::string pem = MakeCertificatePem("server");
  const std::u16string key = CCertExceptionStore::MakeExceptionKey(Record(pem));
  ASSERT_EQ(key.size(), 40u);
  {
    CCertExceptionStore store(&processor_);
    ASSERT_TRUE(store.Load());
    store.AddPromptHandler(&prompt_);
    store.OnCertificateError(Record(pem));
    EXPECT_TRUE(store.AddCertificate(Record(pem)));
    EXPECT_EQ(processor_.known, std::vector<std::string>{pem});
    EXPECT_EQ(Files(), std::vector<std::string>{U16ToUTF8(key) + ".xml"});
    EXPECT_TRUE(fs::exists(folder_ / (U16ToUTF8(key) + ".bak")));  // its backup beside it
    store.OnCertificateError(Record(pem));
    EXPECT_EQ(prompt_.prompts.size(), 1u);
  }
  EXPECT_EQ(processor_.removed, 1);
  // The next start reads it back and hands it to the engine again.
  FakeProcessor next;
  CCertExceptionStore store(&next);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(next.known, std::vector<std::string>{pem});
  ASSERT_EQ(store.GetCount(), 1u);
  const CSecureCertificateErrorData loaded = store.ItemAt(0);
  EXPECT_EQ(loaded.DataPEM, UTF8ToU16(pem));  // several lines survive
  EXPECT_EQ(loaded.ErrorMask, 1);
  EXPECT_EQ(loaded.ExpectedName, u"sip.test");
}

// What an acceptance covers: a certificate accepted for its issuer alone is asked about again
// once it names another host than the one reached; accepting that error makes the engine take
// it for that host only (also after the next start), and a third host is a new question.
TEST_F(CertExceptionStoreTest, AWrongHostNameIsAskedAboutAndAcceptedForItsHostOnly) {
  const std::string pem = MakeCertificatePem("server");
  {
    CCertExceptionStore store(&processor_);
    ASSERT_TRUE(store.Load());
    store.AddPromptHandler(&prompt_);
    store.OnCertificateError(Record(pem, 1, "127.0.0.1"));
    ASSERT_TRUE(store.AddCertificate(Record(pem, 1, "127.0.0.1")));
    EXPECT_EQ(processor_.known, std::vector<std::string>{pem});
    EXPECT_TRUE(processor_.knownForHost.empty()) << "the issuer's acceptance names no host";

    struct Row {
      const char* name;
      int32_t mask;
      const char* host;
      size_t prompts;  // after the error
    };
    const Row rows[] = {
        {"the same issuer error again", 1, "127.0.0.1", 1},
        {"its wrong name there", 33, "127.0.0.1", 2},
        {"the wrong name there in capitals", 33, "SIP.Example", 3},
        {"the wrong name again, other letter case", 33, "sip.example", 3},
    };
    for (const Row& row : rows) {
      store.OnCertificateError(Record(pem, row.mask, row.host));
      EXPECT_EQ(prompt_.prompts.size(), row.prompts) << row.name;
    }
    ASSERT_TRUE(store.AddCertificate(Record(pem, 33, "127.0.0.1")));
    EXPECT_EQ(processor_.knownForHost, std::vector<std::string>{"127.0.0.1|" + pem});
    store.OnCertificateError(Record(pem, 33, "127.0.0.1"));
    store.OnCertificateError(Record(pem, 32, "127.0.0.1"));  // chain trusted by now: the name alone
    EXPECT_EQ(prompt_.prompts.size(), 3u) << "answered for that host";
    EXPECT_EQ(Files().size(), 2u) << "the issuer's and the host's";
  }
  FakeProcessor next;
  CCertExceptionStore store(&next);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(next.known, std::vector<std::string>{pem});
  EXPECT_EQ(next.knownForHost, std::vector<std::string>{"127.0.0.1|" + pem});
}

// A consent covers the faults its question named: the same certificate met with a fault
// found since (its date, once it has run out) is asked about again, and that acceptance adds
// to the first, for the engine and in the saved file. A fault met after a refusal is not asked.
TEST_F(CertExceptionStoreTest, AFaultFoundSinceIsAskedAboutAndAddsToTheConsent) {
  const std::string pem = MakeCertificatePem("server");
  const std::string refused = MakeCertificatePem("refused");
  {
    CCertExceptionStore store(&processor_);
    ASSERT_TRUE(store.Load());
    store.AddPromptHandler(&prompt_);
    store.OnCertificateError(Record(pem, 1));
    ASSERT_TRUE(store.AddCertificate(Record(pem, 1)));
    store.OnCertificateError(Record(pem, 1));
    EXPECT_EQ(prompt_.prompts.size(), 1u) << "what was accepted";
    store.OnCertificateError(Record(pem, 4));
    ASSERT_EQ(prompt_.prompts.size(), 2u) << "its date";
    EXPECT_EQ(prompt_.prompts.back().ErrorMask, 4);
    store.OnCertificateError(Record(pem, 4));
    EXPECT_EQ(prompt_.prompts.size(), 2u) << "pending";
    ASSERT_TRUE(store.AddCertificate(Record(pem, 4)));
    EXPECT_EQ(processor_.masks, (std::vector<int32_t>{1, 5}));
    store.OnCertificateError(Record(pem, 5));
    EXPECT_EQ(prompt_.prompts.size(), 2u) << "both accepted by now";

    store.OnCertificateError(Record(refused, 1));
    EXPECT_TRUE(store.RejectCertificate(Record(refused, 1)));
    store.OnCertificateError(Record(refused, 5));
    EXPECT_EQ(prompt_.prompts.size(), 3u) << "refused for the run";
    const std::string file = U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(pem))) + ".xml";
    const std::vector<std::string> files = Files();  // with the backup of its first content
    EXPECT_NE(std::find(files.begin(), files.end(), file), files.end());
  }
  FakeProcessor next;
  CCertExceptionStore store(&next);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(next.known, std::vector<std::string>{pem});
  EXPECT_EQ(next.masks, std::vector<int32_t>{5});
}

TEST_F(CertExceptionStoreTest, EngineRefusalCountsAsRejected) {
  processor_.refuses = true;
  CCertExceptionStore store(&processor_);
  ASSERT_TRUE(store.Load());
  const std::string pem = MakeCertificatePem("server");
  store.OnCertificateError(Record(pem));
  store.AddCertificate(Record(pem));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(store.GetCount(), 1u);
}

TEST_F(CertExceptionStoreTest, MissingFolderIsCreatedPrivate) {
  CCertExceptionStore store(&processor_);
  ASSERT_TRUE(store.Load());
  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store.GetCount(), 0u);
}

TEST_F(CertExceptionStoreTest, LoadTakesOnlyExceptionDocumentsHoldingACertificate) {
  const std::string a = MakeCertificatePem("a");
  const std::string b = MakeCertificatePem("b");
  {
    CCertExceptionStore writer(&processor_);
    ASSERT_TRUE(writer.Load());
    for (const std::string& pem : {a, b}) {
      writer.OnCertificateError(Record(pem));
      writer.AddCertificate(Record(pem));
    }
  }
  const std::string keyA = U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(a)));
  const std::string keyB = U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(b)));
  // A misnamed copy of b, a duplicate of a, a folder, a non-XML file, an empty PEM and a
  // document of another kind.
  fs::rename(folder_ / (keyB + ".xml"), folder_ / "renamed.xml");
  fs::copy_file(folder_ / (keyA + ".xml"), folder_ / "copy.xml");
  fs::create_directory(folder_ / "sub.xml");
  std::ofstream(folder_ / "notes.txt") << "not xml";
  std::ofstream(folder_ / "empty.xml") << "<?xml version=\"1.0\"?>\n<KnownCertificate><DataPEM></DataPEM></KnownCertificate>\n";
  std::ofstream(folder_ / "other.xml") << "<?xml version=\"1.0\"?>\n<options><DataPEM>" << a << "</DataPEM></options>\n";

  FakeProcessor next;
  CCertExceptionStore store(&next);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetCount(), 2u);  // filed under the keys of their content
  ASSERT_EQ(next.known.size(), 3u);  // both copies of a reach the engine
  std::vector<std::u16string> keys;
  for (size_t i = 0; i < store.GetCount(); ++i) keys.push_back(CCertExceptionStore::MakeExceptionKey(store.ItemAt(i)));
  EXPECT_NE(std::find(keys.begin(), keys.end(), UTF8ToU16(keyA)), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), UTF8ToU16(keyB)), keys.end());
  // Known from the files: no prompt for either.
  store.AddPromptHandler(&prompt_);
  store.OnCertificateError(Record(a));
  store.OnCertificateError(Record(b));
  EXPECT_TRUE(prompt_.prompts.empty());
}

// An exception file cut short or emptied (a disk that filled, a copy broken off) is read
// back from its backup, the document writer's "KEY.bak" or a copy named "KEY.xml.bak": the
// certificate reaches the engine and is not asked about again.
TEST_F(CertExceptionStoreTest, ACutExceptionFileIsReadFromItsBackup) {
  const std::string pem = MakeCertificatePem("server");
  const std::string key = U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(pem)));
  {
    CCertExceptionStore writer(&processor_);
    ASSERT_TRUE(writer.Load());
    writer.OnCertificateError(Record(pem));
    ASSERT_TRUE(writer.AddCertificate(Record(pem)));
  }
  std::ifstream in(folder_ / (key + ".xml"));
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 100u);
  const struct {
    const char* name;
    std::string file;    // what KEY.xml holds
    const char* backup;  // the backup's name
  } rows[] = {{"cut, KEY.bak", good.substr(0, good.size() / 2), ".bak"},
              {"empty, KEY.bak", "", ".bak"},
              {"cut, KEY.xml.bak", good.substr(0, good.size() / 2), ".xml.bak"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(folder_ / (key + ".bak"));
    fs::remove(folder_ / (key + ".xml.bak"));
    std::ofstream(folder_ / (key + ".xml"), std::ios::trunc) << row.file;
    std::ofstream(folder_ / (key + row.backup)) << good;
    ASSERT_NO_FATAL_FAILURE(ExpectKnownAtTheNextStart(pem));
  }
}

// A consent that rewrites a cut file with no backup beside it leaves one: the file cut again
// afterwards is read back from it at the next start.
TEST_F(CertExceptionStoreTest, AConsentOverACutFileLeavesABackup) {
  const std::string pem = MakeCertificatePem("server");
  const std::string key = U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(pem)));
  fs::create_directories(folder_);
  std::ofstream(folder_ / (key + ".xml")) << "<?xml version=\"1.0\"?>\n<KnownCertificate><Data";
  {
    CCertExceptionStore store(&processor_);
    ASSERT_TRUE(store.Load());
    store.AddPromptHandler(&prompt_);
    store.OnCertificateError(Record(pem));
    ASSERT_EQ(prompt_.prompts.size(), 1u);
    ASSERT_TRUE(store.AddCertificate(Record(pem)));
  }
  ASSERT_TRUE(fs::exists(folder_ / (key + ".bak")));
  EXPECT_EQ(fs::status(folder_ / (key + ".bak")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(folder_ / (key + ".xml"), std::ios::trunc) << "";
  ASSERT_NO_FATAL_FAILURE(ExpectKnownAtTheNextStart(pem));
}

TEST_F(CertExceptionStoreTest, FolderThatIsAFileStopsTheLoad) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "in the way";
  std::vector<std::string> lines;
  auto target = std::make_shared<AppLogTarget>();
  target->sink = [&](const char*, int, int level, const std::u16string& m, const std::u16string&) {
    lines.push_back(std::to_string(level) + ":" + U16ToUTF8(m));
  };
  SetAppLogTarget(target);
  CCertExceptionStore store(&processor_);
  EXPECT_FALSE(store.Load());
  SetAppLogTarget(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("2:Certificate exeception store : ", 0), 0u) << lines.back();
}

// The phone's processor as the engine answers it: slot 433 takes the accepted PEM once the
// engine runs and refuses bytes that hold no certificate.
struct EngineProcessor : FakeProcessor {
  bool AddAcceptedCertificate(const char* pem, int32_t length, int32_t mask, const char* host) override {
    FakeProcessor::AddAcceptedCertificate(pem, length, mask, host);
    return XWrapperImp::Engine().AddAcceptedCertificate(pem, length, mask, host) != 0;
  }
};

TEST_F(CertExceptionStoreTest, TheEngineTakesTheAcceptedCertificate) {
  ASSERT_EQ(XWrapperImp::CreateHandleRegistry(0, nullptr, 0), 0);
  EngineProcessor engine;
  CCertExceptionStore store(&engine);
  ASSERT_TRUE(store.Load());
  const std::string pem = MakeCertificatePem("server");
  for (const std::string& offered : {pem, std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    store.OnCertificateError(Record(offered));
    store.AddCertificate(Record(offered));
  }
  EXPECT_EQ(Files(), std::vector<std::string>{U16ToUTF8(CCertExceptionStore::MakeExceptionKey(Record(pem))) + ".xml"});
  XWrapperImp::DeleteHandleRegistry();
}

TEST(SecureCertificateErrorDataTest, ResetEmptiesEveryField) {
  CSecureCertificateErrorData record = Record("pem");
  ResetCertificateErrorData(record);
  EXPECT_EQ(record.ErrorMask, 0);
  EXPECT_TRUE(record.Subject.empty() && record.Issuer.empty() && record.DataPEM.empty() &&
              record.ExpectedName.empty() && record.ActualNameList.empty() && record.NotBefore.empty() &&
              record.NotAfter.empty());
  const CSecureCertificateErrorData none = MakeCertificateErrorData(3, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr, 0);
  EXPECT_EQ(none.ErrorMask, 3);
  EXPECT_TRUE(none.Subject.empty());
}

}  // namespace
