// CMS verification of installer packages over OpenSSL.
#include "app/update/PackageSignature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <vector>

namespace {

constexpr off_t kMaxPackage = off_t{1} << 31;  // 2 GiB: no installer is larger

std::string Normalised(const std::string& hex) {
  std::string out;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
  return out;
}

bool ReadOnce(const std::string& path, std::string& bytes, std::string& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    failure = "the package cannot be opened";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPackage) {
    ::close(fd);
    failure = "the package is no regular file of a sane size";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      failure = "the package cannot be read";
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (static_cast<off_t>(bytes.size()) > kMaxPackage) {
      ::close(fd);
      failure = "the package is too large";
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string CertificateFingerprint(const std::string& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

VerifiedPackage VerifyPackage(const std::string& path, const std::string& fingerprintHex) {
  VerifiedPackage result;
  const std::string pinned = Normalised(fingerprintHex);
  if (pinned.size() != 64) {
    result.failure = "no signing certificate is configured";
    return result;
  }
  std::string bytes;
  if (!ReadOnce(path, bytes, result.failure)) return result;

  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_bio(in.get(), nullptr),
                                                                        CMS_ContentInfo_free);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    result.failure = "the package is not signed";
    return result;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  // The chain is not what is trusted here: the one signer must be the pinned certificate,
  // checked below; CMS_verify checks each signature over the attached content.
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    ERR_clear_error();
    result.failure = "the package's signature does not verify";
    return result;
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const int count = signers ? sk_X509_num(signers) : 0;
  bool pinnedSigner = count == 1;
  for (int i = 0; pinnedSigner && i < count; ++i) {
    X509* cert = sk_X509_value(signers, i);
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0) {
      pinnedSigner = false;
      break;
    }
    pinnedSigner =
        CertificateFingerprint(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))) == pinned;
    OPENSSL_free(der);
  }
  sk_X509_free(signers);
  if (!pinnedSigner) {
    result.failure = "the package is signed by another certificate";
    return result;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  result.content.assign(data, static_cast<size_t>(length > 0 ? length : 0));
  result.ok = true;
  return result;
}

std::string WritePrivateCopy(const std::string& content, const std::string& temporaryFolder) {
  std::string pattern = temporaryFolder + "/Vorlan5-install-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return {};
  const std::string path = std::string(buffer.data()) + "/Update.deb";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return {};
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}
