// Loading a certificate, its private key and optional CA certificates from a PEM or PKCS#12
// file, with a result code that tells the user what is wrong. Any thread (the OpenSSL error
// queue it reads is the calling thread's).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

#include <cstring>
#include <optional>
#include <string>

#include "utils/base/logger.h"
#include "utils/security/openssl_legacy.h"
#include "utils/security/security.h"

namespace qtx::utils::security {
namespace {

using crypto::SecureCertResult;

// Decides a failed PEM read from its errors, oldest first. "No start line" only says that
// the block is absent, which is not damage.
std::optional<int> ClassifyPemErrors(const SslErrorStack& errors) {
  for (unsigned long code : errors.Codes()) {
    int library = ERR_GET_LIB(code);
    int reason = ERR_GET_REASON(code);
    if (library == ERR_LIB_PEM) {
      if (reason == PEM_R_NO_START_LINE) continue;
      if (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ) {
        return crypto::BadPassword;
      }
      return crypto::BrokenPEM;
    }
    // OpenSSL 3 decrypts keys in its provider and decodes them through its decoders: a wrong
    // password shows up as a provider or EVP "bad decrypt", a damaged body as ASN.1 or
    // decoder errors after a start line was found.
    if ((library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
        (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT)) {
      return crypto::BadPassword;
    }
  }
  return std::nullopt;
}

std::optional<int> ClassifyPkcs12Errors(const SslErrorStack& errors) {
  for (unsigned long code : errors.Codes()) {
    int library = ERR_GET_LIB(code);
    if (library == ERR_LIB_ASN1) return crypto::UnknownFormat;
    if (library == ERR_LIB_PKCS12) {
      return ERR_GET_REASON(code) == PKCS12_R_MAC_VERIFY_FAILURE ? crypto::BadPassword
                                                                 : crypto::BrokenPKCS12;
    }
  }
  return std::nullopt;
}

// OpenSSL 3 reads keys through its decoders, which report a damaged key block only as
// "unsupported". Reading the PEM blocks themselves tells a damaged block (its PEM errors are
// added to errors) from a file without a private key; true when a private-key block was
// present although no key could be read from it. *encrypted tells whether that block is
// encrypted (PKCS#8 "ENCRYPTED PRIVATE KEY" or a traditional key with a DEK-Info header).
bool ScanForDamagedKeyBlock(BIO* bio, SslErrorStack* errors, bool* encrypted) {
  *encrypted = false;
  ERR_clear_error();
  (void)BIO_reset(bio);
  bool keyBlockSeen = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      SslErrorStack blockErrors;
      errors->Append(blockErrors);
      break;
    }
    if (strstr(name, "PRIVATE KEY")) {
      keyBlockSeen = true;
      if (strstr(name, "ENCRYPTED") || (header && strstr(header, "ENCRYPTED"))) *encrypted = true;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return keyBlockSeen;
}

struct Loaded {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* ca = nullptr;

  ~Loaded() {
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(ca, X509_free);
  }
};

}  // namespace

int loadCertKeyPair(const char* path, const char* password, X509** cert, EVP_PKEY** key,
                    STACK_OF(X509)** caList, int* result) {
  int ignoredResult = 0;
  if (!result) result = &ignoredResult;
  if (!path || !cert || !key || !caList) {
    *result = crypto::FileError;
    return -2;
  }
  EnsureLegacyProvider();  // old PKCS#12 files use RC2 and 3DES encryptions
  ERR_clear_error();
  BIO* bio = BIO_new_file(path, "rb");
  if (!bio) {
    unsigned long first = ERR_peek_error();
    QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: opening file failed: " << first);
    SslErrorStack errors;
    QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: " << errors);
    *result = crypto::FileError;
    return -2;
  }

  // A private copy: OpenSSL may call back after the caller's text changed.
  std::optional<std::string> passwordCopy;
  if (password) passwordCopy = password;
  void* callbackArg = passwordCopy ? static_cast<void*>(passwordCopy->data()) : nullptr;

  Loaded loaded;
  SslErrorStack errors;
  loaded.cert = PEM_read_bio_X509(bio, nullptr, PemPasswordCallback, callbackArg);
  if (!loaded.cert) {
    errors.Drain();
    QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: loading as PEM X.509 cert failed: " << errors);
  }
  (void)BIO_reset(bio);
  loaded.key = PEM_read_bio_PrivateKey(bio, nullptr, PemPasswordCallback, callbackArg);
  if (!loaded.key) {
    SslErrorStack keyErrors;
    QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: loading as PEM PrivateKey failed: " << keyErrors);
    errors.Append(keyErrors);
  }

  std::optional<int> failure;
  if (!loaded.cert || !loaded.key) failure = ClassifyPemErrors(errors);
  if (!failure && !loaded.key) {
    bool encrypted = false;
    bool damagedKey = ScanForDamagedKeyBlock(bio, &errors, &encrypted);
    failure = ClassifyPemErrors(errors);
    // An encrypted block whose PEM reads cleanly but whose key cannot be decoded was
    // decrypted with a wrong password: the result passes the padding check by chance about
    // once in 256 tries, and the garbage then fails to decode instead of "bad decrypt".
    if (!failure && damagedKey) failure = encrypted ? crypto::BadPassword : crypto::BrokenPEM;
  }

  if (!failure && !loaded.cert && !loaded.key) {
    ERR_clear_error();
    (void)BIO_reset(bio);
    SslErrorStack pkcs12Errors;  // starts empty: the queue was just cleared
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    if (p12) {
      if (PKCS12_parse(p12, password, &loaded.key, &loaded.cert, &loaded.ca) != 1) {
        pkcs12Errors.Drain();
        QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: parsing of the loaded PKCS#12 failed: "
                                          << pkcs12Errors);
      }
      PKCS12_free(p12);
    } else {
      pkcs12Errors.Drain();
      QTX_UTILS_LOG(logger::kError, "loadCertKeyPair: loading as PKCS#12 failed: " << pkcs12Errors);
    }
    if (!loaded.cert || !loaded.key) failure = ClassifyPkcs12Errors(pkcs12Errors);
  }
  BIO_free(bio);
  ERR_clear_error();

  if (!failure) {
    if (loaded.cert && loaded.key) failure = crypto::Ok;
    else if (loaded.cert) failure = crypto::NoKey;
    else if (loaded.key || loaded.ca) failure = crypto::NoCert;
    else failure = crypto::UnknownFormat;
  }
  *result = *failure;
  if (*failure != crypto::Ok) return -2;

  *cert = loaded.cert;
  *key = loaded.key;
  *caList = loaded.ca;
  loaded.cert = nullptr;
  loaded.key = nullptr;
  loaded.ca = nullptr;
  return 0;
}

}  // namespace qtx::utils::security
