// The vendor plug-in acceptance check (CPluginConfig::Verify): filled fields, a non-empty
// regular library file, a certificate chaining up to the built-in plug-in CA and a SHA-256
// signature of the library by that certificate's key. Every OpenSSL object is owned by a
// holder that frees it when the check ends. Application thread.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"
#include "app/options/PluginCertificates.h"
#include "app/options/PluginConfig.h"

namespace hid::thirdParty {

namespace {

template <auto Free>
struct OpenSSLFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using BIOPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLFree<X509_STORE_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX_free>>;
// sk_X509_free is a macro: the stack is freed, not the certificates it points to.
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using CertificateList = std::vector<X509Ptr>;

// The certificate blocks of the text in order, up to the first that does not decode.
CertificateList ReadPEMCertificates(const std::u16string& text) {
  CertificateList list;
  const std::string bytes = U16ToUTF8(text);
  if (bytes.empty()) return list;
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || BIO_write(bio.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
    return list;
  while (X509* certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr))
    list.emplace_back(certificate);
  ERR_clear_error();  // the end of the text leaves a "no start line" behind
  return list;
}

struct BuiltInCAs {
  std::once_flag filled;
  CertificateList certificates;  // read-only once filled
};
BuiltInCAs& BuiltIn() {
  static BuiltInCAs list;
  return list;
}

// Errors reported on a built-in CA certificate (its validity period, say) do not stop the
// chain; an error on the plug-in's or an intermediate certificate does.
int VerifyCertificateCallback(int ok, X509_STORE_CTX* context) {
  X509* current = X509_STORE_CTX_get_current_cert(context);
  if (current == nullptr) return ok;
  for (const X509Ptr& ca : BuiltIn().certificates) {
    if (X509_cmp(current, ca.get()) == 0) {
      X509_STORE_CTX_set_error(context, X509_V_OK);
      return 1;
    }
  }
  return ok;
}

// Exists (links followed), is a regular file and is not empty.
bool IsNonEmptyRegularFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

std::string ReadLibrary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return in.bad() ? std::string() : bytes;
}

}  // namespace

const std::u16string& BuiltInCAText() {
  static const std::u16string text = UTF8ToU16(kBuiltInPluginCAPEM);
  return text;
}

void FillBuiltInCAList(const std::u16string& pem) {
  BuiltInCAs& list = BuiltIn();
  std::call_once(list.filled, [&list, &pem] { list.certificates = ReadPEMCertificates(pem); });
}

bool CPluginConfig::Verify() const {
  if (name.GetValue().empty() || description.GetValue().empty() || vendorName.GetValue().empty()) return false;
  if (version.GetValue() <= 0 || architecture.GetValue() != ePluginArchitectureX86_64) return false;
  const std::string path = U16ToUTF8CString(pluginPath.GetValue());
  if (!IsNonEmptyRegularFile(path)) return false;

  CertificateList intermediates;
  for (const CPropertyString& pem : intermediatePEMs)
    for (X509Ptr& certificate : ReadPEMCertificates(pem.GetValue())) intermediates.push_back(std::move(certificate));
  if (signature.GetValue().empty() || certificatePEM.GetValue().empty()) return false;

  StorePtr store(X509_STORE_new());
  if (!store) return false;
  X509_STORE_set_verify_cb(store.get(), VerifyCertificateCallback);
  for (const X509Ptr& ca : BuiltIn().certificates) X509_STORE_add_cert(store.get(), ca.get());

  CertificateList own = ReadPEMCertificates(certificatePEM.GetValue());
  if (own.size() != 1) return false;
  StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) return false;
  for (const X509Ptr& certificate : intermediates) sk_X509_push(untrusted.get(), certificate.get());
  {
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), own.front().get(), untrusted.get()) != 1)
      return false;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
    if (X509_verify_cert(context.get()) != 1) return false;
  }

  KeyPtr key(X509_get_pubkey(own.front().get()));
  if (!key) return false;
  DigestPtr digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  const std::string message = ReadLibrary(path);
  // Pairs that are not hexadecimal give no byte, so such a signature simply fails to verify
  // instead of raising an error the check would not contain.
  const std::string decoded = U16HexToBytes(signature.GetValue());
  ERR_clear_error();
  const int verified =
      EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  ERR_clear_error();
  return verified == 1;
}

}  // namespace hid::thirdParty
