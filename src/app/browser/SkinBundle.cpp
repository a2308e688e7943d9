// Opening the skin bundle: read, decrypt (AES-256-OFB, zero IV), check the SHA-1 RSA signature
// over the plain archive, read the ZIP.
#include "app/browser/SkinBundle.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "SkinKeys.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/EngineTable.h"

namespace browser {
namespace {
constexpr int kCause = 127;
constexpr int kAes256 = 2;
constexpr size_t kKeyLength = 32;

enum LayerCode : int {
  kSkinMissing = 4,
  kSkinUndecryptable = 5,
  kSignatureMissing = 6,
  kUnreadable = 7,
  kVerificationFailed = 8,
  kLoadingFailed = 9,
};

bool Fail(CDetailedErrorNoAPI& error, LayerCode code, const std::u16string& text) {
  error.Set(kCause, text, EERROR_LAYER_API_DISPATCHER, code, 0);
  return false;
}

std::u16string WithPath(const char16_t* text, const std::u16string& path) { return Concat(text, u"(", path, u")"); }

// Opens the file; false when it cannot be opened. `bytes` stays empty when reading fails (a
// folder opens but does not read; the stream library would throw there).
bool ReadWhole(const std::u16string& path, std::vector<char>& bytes) {
  const int fd = open(U16ToUTF8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bytes.clear();
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return true;
}
}  // namespace

const SkinKeys& BuiltInSkinKeys() {
  static const SkinKeys keys{kBuiltInSkinKey, kBuiltInSkinVerificationKey};
  return keys;
}

bool LoadSkinBundle(const std::u16string& skinPath, const std::u16string& signaturePath, const SkinKeys& keys,
                    webkit_ui::ZipArchive& archive, CDetailedErrorNoAPI& error) {
  std::vector<char> encrypted;
  if (skinPath.empty() || !ReadWhole(skinPath, encrypted)) {
    return Fail(error, kSkinMissing, WithPath(u"Can't find the skin file.", skinPath));
  }
  if (encrypted.empty()) return Fail(error, kUnreadable, WithPath(u"Can't read the skin file.", skinPath));
  std::vector<char> plain(encrypted.size());
  int plainLength = 0;
  const auto& engine = XWrapperImp::Engine();
  // The engine reads 32 key bytes whatever the text's length: a shorter key is refused here.
  if (keys.skinKey.size() != kKeyLength || engine.CipherDecrypt(encrypted.data(), plain.data(), encrypted.size(),
                                                                keys.skinKey.c_str(), kAes256, 0, &plainLength) != 0) {
    return Fail(error, kSkinUndecryptable, WithPath(u"Can't decrypt the skin file.", skinPath));
  }
  std::vector<char> signature;
  if (signaturePath.empty() || !ReadWhole(signaturePath, signature)) {
    return Fail(error, kSignatureMissing, WithPath(u"Can't find the signature skin file.", signaturePath));
  }
  if (signature.empty()) {
    return Fail(error, kUnreadable, WithPath(u"Can't read the signature skin file.", signaturePath));
  }
  // The whole decrypted vector is checked, as long as the encrypted file.
  if (engine.VerifySignature(plain.data(), static_cast<int>(plain.size()), signature.data(),
                             static_cast<int>(signature.size()), keys.verificationKey.c_str(),
                             static_cast<int>(keys.verificationKey.size())) != 0) {
    return Fail(error, kVerificationFailed, u"Skin verification failed.");
  }
  // A signed bundle that is no readable archive would leave the page without files and the
  // start reported as a success; it fails here instead.
  webkit_ui::ZipArchive loaded;
  if (!loaded.Load(reinterpret_cast<const uint8_t*>(plain.data()), plain.size())) {
    return Fail(error, kLoadingFailed, u"Skin loading failed.");
  }
  archive = std::move(loaded);
  return true;
}

}  // namespace browser
