// The engine's TLS security object (security.h): roots from the system bundle, the stores,
// domain contexts, the peer checks and their report, the key-pair check and the MSRP face.
#include "engine/sip/security/security.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/trust/root_certificates.h"
#include "sip/base/Lock.h"
#include "utils/base/logger.h"
#include "utils/security/known_certs_store.h"
#include "utils/security/secure_cert_result.h"
#include "utils/security/security.h"
#include "utils/security/ssl_error_stack.h"

#define SEC_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {
namespace {

namespace usec = utils::security;
namespace crypto = utils::crypto;

using usec::CertificateToPem;
using usec::NameLine;
using usec::TimeText;

// The peer certificate's names joined with the separator (SIP: ", ", MSRP: ",").
sip::Data JoinNames(const std::vector<sip::BaseSecurity::PeerName>& names, const char* separator) {
  sip::Data text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += separator;
    text += names[i].value;
  }
  return text;
}

struct ChainFree {
  void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainFree>;

}  // namespace

Security::Security(const sip::Data& cipherList) : sip::Security(cipherList, sip::Data::Empty, sip::Data::Empty) {
  // The base contexts already carry the back-pointer and the verification callback (mode 5).
  sip::BaseSecurity::allowWildcardCertificates.store(true);
}

Security::~Security() = default;

void Security::preload() {
  std::lock_guard lock(m_PreloadMutex);
  const std::string path = platform::trust::SystemBundlePath();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && path == m_BundlePath && st.st_size == m_BundleSize &&
      st.st_ino == m_BundleInode && st.st_mtim.tv_sec == m_BundleTime.tv_sec &&
      st.st_mtim.tv_nsec == m_BundleTime.tv_nsec) {
    return;  // unchanged since it was read
  }
  m_BundlePath = path;
  m_BundleSize = st.st_size;
  m_BundleInode = st.st_ino;
  m_BundleTime = st.st_mtim;
  usec::ForEachSystemRootCertificate([this](const platform::trust::RootCertificate& root) {
    try {
      if (root.x509) addRootCertX509(root.x509.get());
    } catch (...) {
    }
  });
}

void Security::onReadPEM(const sip::Data& name, PEMType type, sip::Data&) const {
  SEC_LOG(kDebug, "onReadPEM for " << name << " type " << static_cast<int>(type));
}

void Security::onWritePEM(const sip::Data& name, PEMType type, const sip::Data&) const {
  SEC_LOG(kDebug, "onWritePEM for " << name << " type " << static_cast<int>(type));
}

void Security::onRemovePEM(const sip::Data& name, PEMType type) const {
  SEC_LOG(kDebug, "onRemovePEM for " << name << " type " << static_cast<int>(type));
}

SSL_CTX* Security::createDomainCtx(const SSL_METHOD* method, const sip::Data& domain,
                                   const sip::Data& certificateFile, const sip::Data& keyFile, const sip::Data&) {
  SEC_LOG(kDebug, "createDomainCtx for domain= " << domain << " certFile= " << certificateFile
                                                 << " keyFile= " << keyFile);
  // The context copies the roots of this moment: the system's must be in first.
  preload();
  SSL_CTX* ctx = SSL_CTX_new(method ? method : TLS_method());
  if (!ctx) throw Exception("Could not create a TLS context for " + domain, __FILE__, __LINE__);
  if (X509_STORE* store = makeRootStore()) SSL_CTX_set_cert_store(ctx, store);
  configureContext(ctx, cipherList());
  applyOptions(ctx);
  if (domain.empty()) return ctx;

  sip::Lock lock(storeMutex());
  X509* cert = getCert(UserCert, domain);
  EVP_PKEY* key = nullptr;
  if (cert) {
    SEC_LOG(kDebug, "Found user cert for aor= " << domain);
    key = getPrivateKey(UserPrivateKey, domain);
    if (key) SEC_LOG(kDebug, "Found user private key for aor= " << domain);
  }
  if (!cert || !key) {
    cert = getCert(DomainCert, domain);
    key = nullptr;
    if (cert) {
      SEC_LOG(kDebug, "Found domain cert for domain= " << domain);
      key = getPrivateKey(DomainPrivateKey, domain);
      if (key) SEC_LOG(kDebug, "Found domain private key for domain= " << domain);
    }
  }
  if (!cert || !key) {
    SSL_CTX_free(ctx);
    throw Exception("Could not find cert & key for " + domain, __FILE__, __LINE__);
  }
  bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  if (ok) {
    auto it = m_Chains.find(domain);
    if (it != m_Chains.end()) {
      for (const auto& c : it->second) ok = ok && SSL_CTX_add1_chain_cert(ctx, c.get()) == 1;
    }
  }
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    throw Exception("Cert and private key don't match for " + domain, __FILE__, __LINE__);
  }
  return ctx;
}

void Security::onTlsConnectionCreated(SSL* ssl, const sip::Data& targetDomain) {
  preload();
  if (usec::ConnectionVerifyState* state = usec::GetConnectionVerifyState(ssl)) {
    state->target = targetDomain.c_str();
  }
}

bool Security::isCertVerificationDisabled() const { return usec::IsVerificationDisabled(); }

bool Security::CheckCertException(SSL* ssl) { return usec::CheckCertException(ssl); }

void Security::onCertNameCheck(SSL* ssl, int result, const sip::Data& expected, const sip::Data& actual) {
  usec::ConnectionVerifyState* state = usec::GetConnectionVerifyState(ssl);
  usec::X509Ptr cert(ssl ? SSL_get1_peer_certificate(ssl) : nullptr);
  if (!cert && state && state->leafCertificate) {
    X509_up_ref(state->leafCertificate.get());
    cert.reset(state->leafCertificate.get());
  }
  std::string subject, issuer, notBefore, notAfter, pem;
  sip::Data actualNames = actual;
  bool nameMismatch = result == kNameMismatch;
  if (result == kHandshakeFailed && cert && !expected.empty() && !isCertVerificationDisabled()) {
    // The refused chain stopped the handshake before its name check: make it here, so that
    // one question says all that is wrong, and an acceptance of the issuer alone is never
    // taken for an acceptance of a certificate that names another host. A name accepted at
    // this host before is not asked about again.
    const std::vector<PeerName> names = getCertNames(cert.get());
    actualNames = JoinNames(names, ", ");
    nameMismatch = !usec::IsKnownCertificateForHost(cert.get(), expected.c_str());
    for (const auto& n : names) nameMismatch = nameMismatch && !matchPeerName(n, expected);
  }
  if (!cert) {
    SEC_LOG(kDebug, "onCertNameCheck: no certificate info");
  } else {
    subject = NameLine(X509_get_subject_name(cert.get()));
    issuer = NameLine(X509_get_issuer_name(cert.get()));
    notBefore = TimeText(X509_get0_notBefore(cert.get()));
    notAfter = TimeText(X509_get0_notAfter(cert.get()));
    if (!CertificateToPem(cert.get(), &pem)) {
      ERR_clear_error();
      SEC_LOG(kError, "onCertNameCheck: failed to convert X.509 to PEM");
      pem.clear();
    }
    SEC_LOG(kDebug, "onCertNameCheck: subject= " << subject);
    SEC_LOG(kDebug, "onCertNameCheck: issuer= " << issuer);
    SEC_LOG(kDebug, "onCertNameCheck: notBefore= " << notBefore);
    SEC_LOG(kDebug, "onCertNameCheck: notAfter= " << notAfter);
  }
  SEC_LOG(kDebug, "onCertNameCheck: expected= " << expected);
  SEC_LOG(kDebug, "onCertNameCheck: actual= " << actualNames);
  // The record keeps every fault seen; the report names those still open, so that a fault the
  // person accepted before (the chain, at another host) is not asked about as if it were new.
  int flags = state ? state->errorFlags : 0;
  int open = state ? state->openFlags : 0;
  if (nameMismatch) {
    flags |= usec::VerifyHostMismatch;
    open |= usec::VerifyHostMismatch;
  } else if (result == kCheckDisabled || result == kNameMatched) {
    flags = 0;
    open = 0;
  }
  if (state) state->errorFlags = flags;
  flags = open;
  std::lock_guard lock(m_HandlerMutex);
  if (m_Handler) {
    m_Handler->onCertError(subject.c_str(), issuer.c_str(), notBefore.c_str(), notAfter.c_str(), expected.c_str(),
                           actualNames.c_str(), flags, reinterpret_cast<const uint8_t*>(pem.c_str()),
                           static_cast<int>(pem.size()));
  }
}

int Security::addCertKeyPair(PEMType type, sip::Data& name, const char* certificateFile, const char* password) {
  if (type != UserCert && type != DomainCert) return -1;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* extra = nullptr;
  int loadResult = crypto::Ok;
  if (usec::loadCertKeyPair(certificateFile, password, &cert, &key, &extra, &loadResult) != 0) {
    SEC_LOG(kError, "loadCertKeyPair failed, res= " << crypto::SecureCertResultName(loadResult));
    return -2;
  }
  usec::X509Ptr ownedCert(cert);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> ownedKey(key, EVP_PKEY_free);
  ChainPtr chain(extra);
  SEC_LOG(kDebug, "loaded certificate & key pair");
  SEC_LOG(kDebug, "cert subject: " << NameLine(X509_get_subject_name(cert)));
  SEC_LOG(kDebug, "cert issuer: " << NameLine(X509_get_issuer_name(cert)));
  if (name.empty()) {
    name = getCertName(cert);
    SEC_LOG(kDebug, "auto-configuring domain name from certificate: " << name);
    if (name.empty()) {
      SEC_LOG(kError, "the certificate names no domain, not stored");
      return -2;
    }
  }
  const PEMType keyType = type == DomainCert ? DomainPrivateKey : UserPrivateKey;
  try {
    sip::Lock lock(storeMutex());
    removeCert(type, name);
    removePrivateKey(keyType, name);
    removeUserPassPhrase(name);
    if (!addCertX509(type, name, ownedCert.release()) || !addPrivateKeyPKEY(keyType, name, ownedKey.release())) {
      throw Exception("store refused", __FILE__, __LINE__);
    }
    // The rest of a PKCS#12 file is the chain presented with this certificate; trusting it
    // for peers would let whoever holds this file vouch for any server.
    std::vector<usec::X509Ptr>& stored = m_Chains[name];
    stored.clear();
    const int count = chain ? sk_X509_num(chain.get()) : 0;
    if (count > 0) SEC_LOG(kDebug, count << " additional certs found");
    for (int i = 0; i < count; ++i) {
      X509* c = sk_X509_value(chain.get(), i);
      SEC_LOG(kDebug, "additional chain cert, subject: " << NameLine(X509_get_subject_name(c)));
      SEC_LOG(kDebug, "                       issuer: " << NameLine(X509_get_issuer_name(c)));
      X509_up_ref(c);
      stored.emplace_back(c);
    }
  } catch (...) {
    SEC_LOG(kError, "failed to add cert/key pair");
    return -2;
  }
  return 0;
}

void Security::generateDomainCert(const sip::Data& domain, int days, int bits) {
  try {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) throw Exception("RSA key generation failed", __FILE__, __LINE__);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> ownedKey(key, EVP_PKEY_free);
    usec::X509Ptr cert(X509_new());
    if (!cert) throw Exception("no certificate", __FILE__, __LINE__);
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto* text = reinterpret_cast<const unsigned char*>(domain.c_str());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text, -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text, -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400L);
    X509_set_pubkey(cert.get(), key);
    const std::string altNames = "URI:sip:" + std::string(domain.c_str()) + ",DNS:" + domain.c_str();
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, altNames.c_str()}, {NID_basic_constraints, "CA:FALSE"}}) {
      X509V3_CTX ctx;
      X509V3_set_ctx_nodb(&ctx);
      X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!ext) throw Exception("bad extension", __FILE__, __LINE__);
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    // SHA-1 signatures are refused by OpenSSL 3 at its default security level.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) throw Exception("signing failed", __FILE__, __LINE__);
    sip::Lock lock(storeMutex());
    addCertX509(DomainCert, domain, cert.release());
    addPrivateKeyPKEY(DomainPrivateKey, domain, ownedKey.release());
  } catch (...) {
    ERR_clear_error();
    SEC_LOG(kError, "generateDomainCert failed for " << domain);
  }
}

void Security::addRootCert(const sip::Data&, X509* cert) {
  try {
    addRootCertX509(cert);
  } catch (...) {
  }
}

void Security::addRootCertDER(const unsigned char* der, size_t length) {
  try {
    sip::BaseSecurity::addRootCertDER(der, length);
  } catch (...) {
  }
}

void Security::setCertErrorHandler(CertErrorHandler* handler) {
  std::lock_guard lock(m_HandlerMutex);
  m_Handler = handler;
}

int Security::verifyCertKeyPair(const char* certificateFile, const char* password, int* result, int* second) {
  int outcome = crypto::Ok;
  int rc = 0;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* extra = nullptr;
  const int loaded = usec::loadCertKeyPair(certificateFile, password, &cert, &key, &extra, &outcome);
  usec::X509Ptr ownedCert(cert);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> ownedKey(key, EVP_PKEY_free);
  ChainPtr chain(extra);
  if (loaded != 0) {
    SEC_LOG(kError, "verifyCertKeyPair: loadCertKeyPair failed");
    rc = loaded;
  } else {
    SSL* ssl = SSL_new(getSslCtx());
    if (!ssl || SSL_use_certificate(ssl, cert) != 1) {
      usec::SslErrorStack errors;
      SEC_LOG(kError, "verifyCertKeyPair: unusable certificate: " << errors);
      outcome = crypto::UnusableCert;
      rc = -2;
    } else if (SSL_use_PrivateKey(ssl, key) != 1) {
      usec::SslErrorStack errors;
      SEC_LOG(kError, "verifyCertKeyPair: unusable key: " << errors);
      outcome = crypto::UnusableKey;
      for (unsigned long code : errors.Codes()) {
        if (usec::SslErrorLibrary(code) == ERR_LIB_X509 && usec::SslErrorReason(code) == X509_R_KEY_VALUES_MISMATCH) {
          SEC_LOG(kError, "verifyCertKeyPair: treating as cert not matching key error");
          outcome = crypto::CertNotPaired;
        }
      }
      rc = -2;
    } else if (SSL_check_private_key(ssl) != 1) {
      usec::SslErrorStack errors;
      SEC_LOG(kError, "verifyCertKeyPair: cert does not match the key: " << errors);
      outcome = crypto::CertNotPaired;
      rc = -2;
    }
    SSL_free(ssl);
    ERR_clear_error();
  }
  if (result) *result = outcome > crypto::ResultConfirm ? static_cast<int>(crypto::ResultConfirm) : outcome;
  if (second) *second = 0;
  return rc;
}

SSL_CTX* Security::GetSslContext() { return getSslCtx(); }

void Security::setServerDomain(const sip::Data& domain) {
  std::lock_guard lock(m_ServerDomainMutex);
  m_ServerDomain = domain;
}

sip::Data Security::serverDomain() const {
  std::lock_guard lock(m_ServerDomainMutex);
  return m_ServerDomain;
}

bool Security::presentIdentity(SSL* ssl, const sip::Data& domain) {
  sip::Lock lock(storeMutex());
  X509* cert = getCert(UserCert, domain);
  EVP_PKEY* key = cert ? getPrivateKey(UserPrivateKey, domain) : nullptr;
  if (!cert || !key) {
    cert = getCert(DomainCert, domain);
    key = cert ? getPrivateKey(DomainPrivateKey, domain) : nullptr;
  }
  if (!cert || !key) return false;
  ChainPtr chain(sk_X509_new_null());
  auto it = m_Chains.find(domain);
  if (chain && it != m_Chains.end()) {
    for (const auto& c : it->second) {
      if (X509_up_ref(c.get()) != 1) continue;
      if (sk_X509_push(chain.get(), c.get()) == 0) X509_free(c.get());
    }
  }
  // override 1: the connection's own copy, whatever the context held.
  const bool ok = SSL_use_cert_and_key(ssl, cert, key, chain.get(), 1) == 1;
  ERR_clear_error();
  return ok;
}

void Security::PrepareSsl(SSL* ssl, const sip::Data& target, bool server) {
  onTlsConnectionCreated(ssl, target);
  if (!server || !ssl) return;
  // The base context carries no certificate: without this an accepted MSRP connection has
  // nothing to show and every incoming MSRP over TLS handshake fails.
  const sip::Data domain = serverDomain();
  if (domain.empty()) {
    SEC_LOG(kWarning, "PrepareSsl: no TLS domain configured, the MSRP listener has no certificate to present");
  } else if (!presentIdentity(ssl, domain)) {
    SEC_LOG(kWarning, "PrepareSsl: no usable certificate and key for " << domain);
  } else {
    SEC_LOG(kDebug, "PrepareSsl: presenting the certificate of " << domain);
  }
}

bool Security::ReportCertificateFailure(SSL* ssl, const sip::Data& target, bool) {
  onCertNameCheck(ssl, kHandshakeFailed, target, sip::Data::Empty);
  return false;
}

bool Security::ConfirmPeerCert(SSL* ssl, const sip::Data& target, bool server) {
  SEC_LOG(kDebug, "ConfirmPeerCert ssl " << static_cast<const void*>(ssl) << " domain " << target
                                         << (server ? " server " : ""));
  if (server) {
    SEC_LOG(kDebug, "Acting as server, skip cert check");
    return true;
  }
  std::vector<PeerName> names;
  usec::X509Ptr cert(ssl ? SSL_get1_peer_certificate(ssl) : nullptr);
  if (cert) {
    names = getCertNames(cert.get(), true);
  } else {
    SEC_LOG(kDebug, "No peer certificate");
  }
  const sip::Data actual = JoinNames(names, ",");
  if (isCertVerificationDisabled()) {
    SEC_LOG(kDebug, "Certificate verification is disabled");
    onCertNameCheck(ssl, kCheckDisabled, target, actual);
    return true;
  }
  for (const auto& n : names) {
    if (matchPeerName(n, target)) {
      SEC_LOG(kDebug, "Matched domain " << target << " to entry " << n.value);
      onCertNameCheck(ssl, kNameMatched, target, actual);
      return true;
    }
  }
  // Like SIP: a certificate the host accepted for this target passes although it names
  // another host.
  if (cert && CheckCertException(ssl)) {
    onCertNameCheck(ssl, kNameMatched, target, actual);
    return true;
  }
  SEC_LOG(kError, "Could not match domain " << target << " to list " << actual);
  onCertNameCheck(ssl, kNameMismatch, target, actual);
  return false;
}

}  // namespace qtx
