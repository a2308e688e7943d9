// Opening the skin bundle with the engine's decryption and signature check: a bundle the skin
// tool packed reads back, and each broken form gives its layer code and text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/browser/SkinBundle.h"
#include "app/browser/TestSkin.h"
#include "app/framework/TextConvert.h"
#include "app/glue/LibraryWrapper.h"

namespace browser {
namespace {

// Each test starts from a freshly packed bundle of three small page files, then opens it, or a
// damaged variant of it, through LoadSkinBundle. Load renews the error record and passes the
// shared archive on, so a test reads the outcome of its latest call from error_ and archive_. The
// archive is not reset between calls, which lets one test see that failures load nothing and
// another that a failure leaves earlier content in place.
class SkinBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder("skin-bundle");
    ASSERT_FALSE(folder_.empty());
    wrapper_ = std::make_unique<CLibraryWrapper>(handler_, nullptr);
    // The explicit length 6 keeps the NUL and the byte after it in the image; built from the
    // literal alone, the string would end after four bytes.
    ASSERT_TRUE(test::PackTestSkin(
        {{"index.html", "<html>page</html>"}, {"style.css", "body{}"}, {"img/Logo.png", std::string("\x89PNG\0\1", 6)}},
        folder_));
    skin_ = folder_ + "/Skin.vs2";
    signature_ = folder_ + "/Skin.sgn";
  }

  // Loads with the build's keys unless told otherwise.
  bool Load(const std::string& skin, const std::string& signature, SkinKeys keys = BuiltInSkinKeys()) {
    // Replaces the whole record, so codes left by an earlier Load can't pass for the result of
    // this one.
    error_ = CDetailedErrorNoAPI();
    return LoadSkinBundle(UTF8ToU16(skin), UTF8ToU16(signature), keys, archive_, error_);
  }

  // Reports a failed write with EXPECT_TRUE, since the ASSERT macros work only in functions
  // returning void; the path comes back either way.
  std::string Copy(const std::string& name, std::string bytes) {
    std::string path = folder_ + "/" + name;
    EXPECT_TRUE(test::WriteText(path, bytes));
    return path;
  }

  // Declared before wrapper_, which is constructed from it: members are destroyed in reverse
  // order, so the wrapper goes first.
  XWrapperImp::IPhoneHandler handler_;
  std::unique_ptr<CLibraryWrapper> wrapper_;  // the engine bound, as while the host initialises
  std::string folder_, skin_, signature_;
  webkit_ui::ZipArchive archive_;
  CDetailedErrorNoAPI error_;
};

TEST_F(SkinBundleTest, TheToolsBundleReadsBackWithNamesInAnyCase) {
  ASSERT_TRUE(Load(skin_, signature_)) << U16ToUTF8(error_.text.GetValue());
  EXPECT_FALSE(error_.IsError());
  // The "img" folder does not count, only the three files.
  EXPECT_EQ(archive_.GetFileCount(), 3u);
  auto page = archive_.ReadFile("INDEX.HTML");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->begin(), page->end()), "<html>page</html>");
  auto image = archive_.ReadFile("img/logo.PNG");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(std::string(image->begin(), image->end()), std::string("\x89PNG\0\1", 6));
  EXPECT_FALSE(archive_.HasFile("missing.js"));
  // As long as the archive: OFB without padding; a 4096-bit signature.
  EXPECT_EQ(test::ReadText(signature_).size(), 512u);
}

TEST_F(SkinBundleTest, BrokenBundlesGiveTheirLayerCodes) {
  const std::string skin = test::ReadText(skin_);
  std::string changed = skin;
  // Flips the lowest bit of the middle byte; the length stays the same, so only the content can
  // give the change away.
  changed[changed.size() / 2] ^= 0x01;
  SkinKeys wrongKey = BuiltInSkinKeys();
  // Swaps the first character for one that surely differs, keeping the key's length: decryption
  // still runs but yields other bytes, hence code 8 below and not 5.
  wrongKey.skinKey[0] = wrongKey.skinKey[0] == 'a' ? 'b' : 'a';
  SkinKeys shortKey = BuiltInSkinKeys();
  shortKey.skinKey.resize(16);
  // A validly signed file that is no archive.
  const std::string notZipFolder = folder_ + "/plain";
  // An empty folder as the skin path: it exists, so the row expects 7 (can't read) and not 4
  // (can't find).
  ASSERT_EQ(mkdir(notZipFolder.c_str(), 0700), 0);
  struct Row {
    const char* what;
    std::string skin, signature;
    SkinKeys keys;
    int layerCode;
    std::string text;
  };
  const std::string missing = folder_ + "/none.vs2";
  // The layer code tells which step stopped the load: 4 and 6 for a skin or signature not found, 7
  // for either one unreadable or empty, 5 for decryption, 8 for verification. The Copy calls run
  // while the table is built, so their files exist before the first Load.
  const Row rows[] = {
      {"no skin in the bundle", "", signature_, BuiltInSkinKeys(), 4, "Can't find the skin file.()"},
      {"missing skin", missing, signature_, BuiltInSkinKeys(), 4, "Can't find the skin file.(" + missing + ")"},
      {"empty skin", Copy("empty.vs2", ""), signature_, BuiltInSkinKeys(), 7,
       "Can't read the skin file.(" + folder_ + "/empty.vs2)"},
      {"a folder as skin", notZipFolder, signature_, BuiltInSkinKeys(), 7,
       "Can't read the skin file.(" + notZipFolder + ")"},
      {"short key", skin_, signature_, shortKey, 5, "Can't decrypt the skin file.(" + skin_ + ")"},
      {"missing signature", skin_, folder_ + "/none.sgn", BuiltInSkinKeys(), 6,
       "Can't find the signature skin file.(" + folder_ + "/none.sgn)"},
      {"empty signature", skin_, Copy("empty.sgn", ""), BuiltInSkinKeys(), 7,
       "Can't read the signature skin file.(" + folder_ + "/empty.sgn)"},
      {"one byte changed", Copy("changed.vs2", changed), signature_, BuiltInSkinKeys(), 8, "Skin verification failed."},
      {"another skin key", skin_, signature_, wrongKey, 8, "Skin verification failed."},
      {"signature of another file", skin_, Copy("other.sgn", std::string(512, '\x5a')), BuiltInSkinKeys(), 8,
       "Skin verification failed."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(Load(row.skin, row.signature, row.keys));
    EXPECT_EQ(error_.cause.GetValue(), 127);
    EXPECT_EQ(error_.layer.GetValue(), EERROR_LAYER_API_DISPATCHER);
    EXPECT_EQ(error_.layerCode.GetValue(), row.layerCode);
    EXPECT_EQ(error_.systemCode.GetValue(), 0);
    EXPECT_EQ(U16ToUTF8(error_.text.GetValue()), row.text);
    // Holds because no Load has succeeded yet in this test; a good one ahead of the table would
    // leave its files here.
    EXPECT_EQ(archive_.GetFileCount(), 0u);  // nothing loaded by a failure
  }
}

TEST_F(SkinBundleTest, ASignedFileThatIsNoArchiveFailsAndAFailureKeepsTheLoadedBundle) {
  ASSERT_TRUE(Load(skin_, signature_));
  const std::string plain = Copy("plain.txt", "signed, but no ZIP archive");
  // "seal" signs the text file as it stands, so verification passes and the load fails only at the
  // archive step, with code 9.
  ASSERT_TRUE(test::RunSkinTool("seal", plain, folder_ + "/plain.vs2", folder_ + "/plain.sgn"));
  EXPECT_FALSE(Load(folder_ + "/plain.vs2", folder_ + "/plain.sgn"));
  EXPECT_EQ(error_.layerCode.GetValue(), 9);
  EXPECT_EQ(U16ToUTF8(error_.text.GetValue()), "Skin loading failed.");
  // Still the three files of the first Load.
  EXPECT_EQ(archive_.GetFileCount(), 3u);
}

}  // namespace
}  // namespace browser
