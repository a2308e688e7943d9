// The KnownCerts store (certificates the user accepted although they failed verification,
// each with the hosts it was accepted for although it names none of them) and the OpenSSL
// error-queue helpers. Additions come from the application thread, lookups from handshake
// threads (SIP, HTTP): the store is guarded by one mutex.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "utils/base/logger.h"
#include "utils/security/known_certs_store.h"
#include "utils/security/security.h"

namespace qtx::utils::security {
namespace {

// One accepted certificate, the faults of its chain the acceptance covered and the hosts it
// stands for although it names none of them.
struct KnownCert {
  X509Ptr cert;
  int faults = kChainFaults;       // VerifyErrorFlag bits, never VerifyHostMismatch
  std::vector<std::string> hosts;  // lower case; empty: its names must prove the host
};

struct KnownCertsStore {
  std::mutex mutex;
  std::vector<KnownCert> certs;  // only appended; duplicates kept
};

KnownCertsStore& Store() {
  // Never destroyed: handshake threads may still look up during process exit.
  static KnownCertsStore* store = new KnownCertsStore;
  return *store;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void AddKnown(X509Ptr cert, int faults = kChainFaults, const std::string& host = {}) {
  faults &= kChainFaults;
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (!host.empty() || faults != kChainFaults) {
    for (KnownCert& known : store.certs) {
      if (X509_cmp(known.cert.get(), cert.get()) != 0) continue;
      known.faults |= faults;
      if (!host.empty() && std::find(known.hosts.begin(), known.hosts.end(), host) == known.hosts.end())
        known.hosts.push_back(host);
      return;
    }
  }
  KnownCert entry{std::move(cert), faults, {}};
  if (!host.empty()) entry.hosts.push_back(host);
  store.certs.push_back(std::move(entry));
}

// The first PEM certificate of the text; null (logged under name) when none is readable.
X509Ptr ReadPem(const char* pem, int length, const char* name) {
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
    QTX_UTILS_LOG(logger::kError, name << ": can't read X.509 cert data");
    dumpSslErrors();
  }
  return cert;
}

}  // namespace

bool IsKnownCertificate(X509* cert) {
  if (!cert) return false;
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const KnownCert& known : store.certs) {
    if (X509_cmp(known.cert.get(), cert) == 0) return true;
  }
  return false;
}

int AcceptedFaults(X509* cert) {
  if (!cert) return -1;
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  int faults = -1;
  for (const KnownCert& known : store.certs) {
    if (X509_cmp(known.cert.get(), cert) == 0) faults = (faults < 0 ? 0 : faults) | known.faults;
  }
  return faults;
}

bool IsKnownCertificateForHost(X509* cert, const std::string& host) {
  if (!cert || host.empty()) return false;
  const std::string wanted = Lower(host);
  KnownCertsStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const KnownCert& known : store.certs) {
    if (X509_cmp(known.cert.get(), cert) != 0) continue;
    if (std::find(known.hosts.begin(), known.hosts.end(), wanted) != known.hosts.end()) return true;
  }
  return false;
}

int addKnownCertPEM(const char* pem, int length) {
  X509Ptr cert = ReadPem(pem, length, "addKnownCertPEM");
  if (!cert) return -2;
  AddKnown(std::move(cert));
  return 0;
}

int addKnownCertPEMForHost(const char* pem, int length, const char* host) {
  if (!host || !*host) {
    QTX_UTILS_LOG(logger::kError, "addKnownCertPEMForHost: no host");
    return -1;
  }
  X509Ptr cert = ReadPem(pem, length, "addKnownCertPEMForHost");
  if (!cert) return -2;
  AddKnown(std::move(cert), kChainFaults, Lower(host));
  return 0;
}

int addAcceptedCertPEM(const char* pem, int length, int faults, const char* host) {
  const bool forHost = (faults & VerifyHostMismatch) != 0;
  if (forHost && (!host || !*host)) {
    QTX_UTILS_LOG(logger::kError, "addAcceptedCertPEM: a wrong name accepted without a host");
    return -1;
  }
  X509Ptr cert = ReadPem(pem, length, "addAcceptedCertPEM");
  if (!cert) return -2;
  AddKnown(std::move(cert), faults, forHost ? Lower(host) : std::string());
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
  // Accepting a certificate's issuer says nothing of the hosts it may stand for: only an
  // acceptance for this very target lets a certificate that names another host through.
  const ConnectionVerifyState* state = GetConnectionVerifyState(ssl);
  const std::string target = state ? state->target : std::string();
  if (IsKnownCertificateForHost(peer, target)) {
    QTX_UTILS_LOG(logger::kDebug, "CheckCertException: cert found in KnownCerts store for " << target);
    return true;
  }
  QTX_UTILS_LOG(logger::kDebug, "CheckCertException: cert not accepted for " << target << " in KnownCerts store");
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
