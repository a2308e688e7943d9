// The KnownCerts store (certificates the user accepted although they failed verification)
// and the OpenSSL error-queue helpers. Additions come from the application thread, lookups
// from handshake threads (SIP, HTTP): the store is guarded by one mutex.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "utils/base/logger.h"
#include "utils/security/known_certs_store.h"
#include "utils/security/security.h"

namespace qtx::utils::security {
namespace {

struct KnownCertsStore {
  std::mutex mutex;
  std::vector<X509Ptr> certs;  // only appended; duplicates kept, first match wins
};

KnownCertsStore& Store() {
  // Never destroyed: handshake threads may still look up during process exit.
  static KnownCertsStore* store = new KnownCertsStore;
  return *store;
}

void AddKnown(X509Ptr cert) {
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.certs.push_back(std::move(cert));
}

}  // namespace

bool IsKnownCertificate(X509* cert) {
  if (!cert) return false;
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const X509Ptr& known : store.certs) {
    if (X509_cmp(known.get(), cert) == 0) return true;
  }
  return false;
}

int addKnownCertPEM(const char* pem, int length) {
  ERR_clear_error();
  X509Ptr cert;
  if (pem && length > 0) {
    // A private copy: the caller's bytes need not stay valid, nor be NUL-terminated.
    std::vector<char> copy(pem, pem + length);
    BIO* bio = BIO_new_mem_buf(copy.data(), length);
    if (bio) {
      cert.reset(PEM_read_bio_X509(bio, nullptr, PemPasswordCallback, nullptr));
      BIO_free(bio);
    }
  }
  if (!cert) {
    QTX_UTILS_LOG(logger::kError, "addKnownCertPEM: can't read X.509 cert data");
    dumpSslErrors();
    return -2;
  }
  AddKnown(std::move(cert));
  return 0;
}

int addKnownCertDER(const unsigned char* der, int length) {
  ERR_clear_error();
  X509Ptr cert;
  if (der && length > 0) {
    const unsigned char* p = der;
    cert.reset(d2i_X509(nullptr, &p, length));
  }
  if (!cert) {
    QTX_UTILS_LOG(logger::kError, "addKnownCertDER: can't read X.509 cert data");
    dumpSslErrors();
    return -2;
  }
  AddKnown(std::move(cert));
  return 0;
}

bool CheckCertException(SSL* ssl) {
  X509* peer = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
  QTX_UTILS_LOG(logger::kDebug, "CheckCertException: ssl= " << static_cast<const void*>(ssl)
                                    << " cert= " << static_cast<const void*>(peer));
  if (!ssl || !peer) return false;
  if (IsKnownCertificate(peer)) {
    QTX_UTILS_LOG(logger::kDebug, "CheckCertException: cert found in KnownCerts store");
    return true;
  }
  QTX_UTILS_LOG(logger::kDebug, "CheckCertException: cert not found in KnownCerts store");
  return false;
}

void dumpSslErrors() {
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof(buffer));
    QTX_UTILS_LOG(logger::kError, "dumpSslErrors: " << buffer);
  }
  ERR_clear_error();
}

int PemPasswordCallback(char* buffer, int size, int rwflag, void* password) {
  if (!buffer || size <= 0 || !password) return 0;
  const char* text = static_cast<const char*>(password);
  size_t length = strnlen(text, static_cast<size_t>(size - 1));
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace qtx::utils::security
