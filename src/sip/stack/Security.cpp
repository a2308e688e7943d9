// Stores, contexts, certificate names and host-name matching of the stack's TLS security.
// Any thread; the stores are locked.
#include "sip/stack/Security.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "sip/base/DnsUtil.h"
#include "sip/base/Lock.h"
#include "sip/base/Log.h"
#include "sip/message/Uri.h"
#include "utils/security/security.h"

namespace sip {

const char* const BaseSecurity::StrongestSuite = "HIGH:-COMPLEMENTOFDEFAULT";
const char* const BaseSecurity::ExportableSuite = "HIGH:RC4-SHA:-COMPLEMENTOFDEFAULT";
long BaseSecurity::OpenSSLCTXSetOptions = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
long BaseSecurity::OpenSSLCTXClearOptions = 0;
std::atomic<bool> BaseSecurity::allowWildcardCertificates{false};

namespace {

void setCiphers(SSL_CTX* ctx, const Data& list) {
  if (list.empty()) return;
  if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) {
    ERR_clear_error();
    SIP_WARNING_LOG(Subsystem::TRANSPORT, "no usable cipher in list " << list);
  }
}

// An iPAddress entry as address text; empty for any length but 4 or 16 (name constraints
// carry an address with its mask, 8 or 32 bytes, which names no host).
Data addressText(const ASN1_OCTET_STRING* address) {
  if (!address) return Data();
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  const int length = ASN1_STRING_length(address);
  if (length == 4) {
    in_addr v4{};
    std::memcpy(&v4, bytes, 4);
    return DnsUtil::inet_ntop(v4);
  }
  if (length == 16) {
    in6_addr v6{};
    std::memcpy(&v6, bytes, 16);
    return DnsUtil::inet_ntop(v6);
  }
  return Data();
}

// The bytes of an address literal (4 for IPv4, 16 for IPv6; brackets allowed); empty when
// text is no address.
std::string addressBytes(const Data& text) {
  in_addr v4{};
  if (DnsUtil::inet_pton(text, v4)) return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (DnsUtil::isIpV6Address(text) && DnsUtil::inet_pton(text, v6)) {
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return std::string();
}

}  // namespace

BaseSecurity::BaseSecurity(const Data& cipherList, const Data& defaultPrivateKeyPassPhrase,
                           const Data& dhParamsFilename)
    : cipherList_(cipherList), defaultPrivateKeyPassPhrase_(defaultPrivateKeyPassPhrase) {
  tlsCtx_ = SSL_CTX_new(TLS_method());
  sslCtx_ = SSL_CTX_new(TLS_method());
  if (!tlsCtx_ || !sslCtx_) {
    SSL_CTX_free(tlsCtx_);
    SSL_CTX_free(sslCtx_);
    throw Exception("Could not create the TLS contexts", __FILE__, __LINE__);
  }
  for (SSL_CTX* ctx : {tlsCtx_, sslCtx_}) {
    configureContext(ctx, cipherList_);
    applyOptions(ctx);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  }
  if (!dhParamsFilename.empty()) {
    // OpenSSL 3 picks DH parameters itself; an explicit file only replaces them.
    if (FILE* f = std::fopen(dhParamsFilename.c_str(), "r")) {
      EVP_PKEY* dh = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      std::fclose(f);
      if (dh && SSL_CTX_set0_tmp_dh_pkey(sslCtx_, dh) != 1) EVP_PKEY_free(dh);
      ERR_clear_error();
    }
  }
}

BaseSecurity::~BaseSecurity() {
  SSL_CTX_free(tlsCtx_);
  SSL_CTX_free(sslCtx_);
}

void BaseSecurity::configureContext(SSL_CTX* ctx, const Data& cipherList) const {
  SSL_CTX_set_ex_data(ctx, qtx::utils::security::GetSslCtxExDataIndex(), const_cast<BaseSecurity*>(this));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, qtx::utils::security::verifyCallback);
  setCiphers(ctx, cipherList);
}

void BaseSecurity::applyOptions(SSL_CTX* ctx) {
  SSL_CTX_set_options(ctx, static_cast<uint64_t>(OpenSSLCTXSetOptions));
  if (OpenSSLCTXClearOptions) SSL_CTX_clear_options(ctx, static_cast<uint64_t>(OpenSSLCTXClearOptions));
}

void BaseSecurity::preload() {}
void BaseSecurity::onReadPEM(const Data&, PEMType, Data&) const {}
void BaseSecurity::onWritePEM(const Data&, PEMType, const Data&) const {}
void BaseSecurity::onRemovePEM(const Data&, PEMType) const {}

Data BaseSecurity::cipherList() const {
  Lock lock(mutex_);
  return cipherList_;
}

bool BaseSecurity::setCipherList(const Data& cipherList) {
  bool ok = true;
  for (SSL_CTX* ctx : {tlsCtx_, sslCtx_}) {
    if (SSL_CTX_set_cipher_list(ctx, cipherList.c_str()) != 1) ok = false;
  }
  ERR_clear_error();
  if (ok) {
    Lock lock(mutex_);
    cipherList_ = cipherList;
  }
  return ok;
}

bool BaseSecurity::addRootCertX509(X509* cert) {
  if (!cert) return false;
  Lock lock(mutex_);
  for (const auto& r : roots_) {
    if (X509_cmp(r.get(), cert) == 0) return false;
  }
  X509_up_ref(cert);
  roots_.emplace_back(cert);
  for (SSL_CTX* ctx : {tlsCtx_, sslCtx_}) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
  }
  ERR_clear_error();
  return true;
}

bool BaseSecurity::addRootCertPEM(const Data& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  bool any = false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    any = addRootCertX509(cert) || any;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return any;
}

bool BaseSecurity::addRootCertDER(const unsigned char* der, size_t length) {
  if (!der || length == 0 || length > 1024 * 1024) return false;
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(length));
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  const bool added = addRootCertX509(cert);
  X509_free(cert);
  return added;
}

size_t BaseSecurity::rootCertCount() const {
  Lock lock(mutex_);
  return roots_.size();
}

X509_STORE* BaseSecurity::makeRootStore() const {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  Lock lock(mutex_);
  for (const auto& r : roots_) X509_STORE_add_cert(store, r.get());
  ERR_clear_error();
  return store;
}

BaseSecurity::CertMap& BaseSecurity::certs(PEMType type) { return type == UserCert ? userCerts_ : domainCerts_; }
const BaseSecurity::CertMap& BaseSecurity::certs(PEMType type) const {
  return type == UserCert ? userCerts_ : domainCerts_;
}
BaseSecurity::KeyMap& BaseSecurity::keys(PEMType type) { return type == UserPrivateKey ? userKeys_ : domainKeys_; }
const BaseSecurity::KeyMap& BaseSecurity::keys(PEMType type) const {
  return type == UserPrivateKey ? userKeys_ : domainKeys_;
}

bool BaseSecurity::addCertX509(PEMType type, const Data& name, X509* cert) {
  std::unique_ptr<X509, X509Free> owned(cert);
  if (!cert || (type != DomainCert && type != UserCert)) return false;
  Lock lock(mutex_);
  auto& map = certs(type);
  if (map.count(name)) return false;
  map.emplace(name, std::move(owned));
  return true;
}

bool BaseSecurity::addPrivateKeyPKEY(PEMType type, const Data& name, EVP_PKEY* key) {
  std::unique_ptr<EVP_PKEY, KeyFree> owned(key);
  if (!key || (type != DomainPrivateKey && type != UserPrivateKey)) return false;
  Lock lock(mutex_);
  auto& map = keys(type);
  if (map.count(name)) return false;
  map.emplace(name, std::move(owned));
  return true;
}

void BaseSecurity::removeCert(PEMType type, const Data& name) {
  if (type != DomainCert && type != UserCert) return;
  Lock lock(mutex_);
  certs(type).erase(name);
}

void BaseSecurity::removePrivateKey(PEMType type, const Data& name) {
  if (type != DomainPrivateKey && type != UserPrivateKey) return;
  Lock lock(mutex_);
  keys(type).erase(name);
}

bool BaseSecurity::hasCert(PEMType type, const Data& name) const { return getCert(type, name) != nullptr; }
bool BaseSecurity::hasPrivateKey(PEMType type, const Data& name) const { return getPrivateKey(type, name) != nullptr; }

X509* BaseSecurity::getCert(PEMType type, const Data& name) const {
  if (type != DomainCert && type != UserCert) return nullptr;
  Lock lock(mutex_);
  const auto& map = certs(type);
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

EVP_PKEY* BaseSecurity::getPrivateKey(PEMType type, const Data& name) const {
  if (type != DomainPrivateKey && type != UserPrivateKey) return nullptr;
  Lock lock(mutex_);
  const auto& map = keys(type);
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

void BaseSecurity::setUserPassPhrase(const Data& name, const Data& passPhrase) {
  Lock lock(mutex_);
  userPassPhrases_.emplace(name, passPhrase);
}

void BaseSecurity::removeUserPassPhrase(const Data& name) {
  Lock lock(mutex_);
  userPassPhrases_.erase(name);
}

bool BaseSecurity::hasUserPassPhrase(const Data& name) const {
  Lock lock(mutex_);
  return userPassPhrases_.count(name) != 0;
}

SSL_CTX* BaseSecurity::createDomainCtx(const SSL_METHOD* method, const Data& domain, const Data& certificateFilename,
                                       const Data& privateKeyFilename, const Data& privateKeyPassPhrase) {
  SSL_CTX* ctx = SSL_CTX_new(method ? method : TLS_method());
  if (!ctx) throw Exception("Could not create a TLS context for " + domain, __FILE__, __LINE__);
  if (X509_STORE* store = makeRootStore()) SSL_CTX_set_cert_store(ctx, store);
  {
    Lock lock(mutex_);
    configureContext(ctx, cipherList_);
  }
  applyOptions(ctx);
  if (domain.empty()) return ctx;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  {
    Lock lock(mutex_);
    cert = getCert(DomainCert, domain);
    key = getPrivateKey(DomainPrivateKey, domain);
    if (cert && key) {
      if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
          SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        throw Exception("Cert and private key don't match for " + domain, __FILE__, __LINE__);
      }
      return ctx;
    }
  }
  if (!certificateFilename.empty() && !privateKeyFilename.empty()) {
    try {
      updateDomainCtx(ctx, domain, certificateFilename, privateKeyFilename, privateKeyPassPhrase);
    } catch (...) {
      SSL_CTX_free(ctx);
      throw;
    }
    return ctx;
  }
  SSL_CTX_free(ctx);
  throw Exception("Could not find cert & key for " + domain, __FILE__, __LINE__);
}

void BaseSecurity::updateDomainCtx(SSL_CTX* ctx, const Data& domain, const Data& certificateFilename,
                                   const Data& privateKeyFilename, const Data& privateKeyPassPhrase) {
  if (!ctx) throw Exception("No context for " + domain, __FILE__, __LINE__);
  Data pass = privateKeyPassPhrase.empty() ? defaultPrivateKeyPassPhrase_ : privateKeyPassPhrase;
  SSL_CTX_set_default_passwd_cb(ctx, qtx::utils::security::PemPasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(pass.c_str()));
  const bool ok = SSL_CTX_use_certificate_chain_file(ctx, certificateFilename.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(ctx, privateKeyFilename.c_str(), SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_check_private_key(ctx) == 1;
  // The pass phrase lives on this stack frame only.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  ERR_clear_error();
  if (!ok) throw Exception("Could not load cert & key files for " + domain, __FILE__, __LINE__);
}

std::vector<BaseSecurity::PeerName> BaseSecurity::getCertNames(X509* cert, bool useEmailAsSIP) {
  std::vector<PeerName> names;
  if (!cert) return names;
  auto* altNames = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (altNames) {
    const int n = sk_GENERAL_NAME_num(altNames);
    for (int i = 0; i < n; ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(altNames, i);
      if (g->type == GEN_IPADD) {
        const Data address = addressText(g->d.iPAddress);
        if (!address.empty()) names.push_back({PeerName::IpAddress, address});
        continue;
      }
      if (g->type != GEN_DNS && g->type != GEN_URI && g->type != GEN_EMAIL) continue;
      const ASN1_IA5STRING* s = g->d.ia5;
      // Names with embedded NUL bytes would compare as their prefix: skip them.
      Data value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
      if (value.empty() || value.find('\0') != Data::npos) continue;
      if (g->type == GEN_DNS) {
        names.push_back({PeerName::SubjectAltName, value});
      } else if (g->type == GEN_URI) {
        if (value.prefix("sip:") || value.prefix("sips:")) {
          try {
            Uri uri(value);
            if (!uri.host().empty()) names.push_back({PeerName::SubjectAltName, uri.host()});
          } catch (const BaseException&) {
          }
        }
      } else if (useEmailAsSIP) {
        names.push_back({PeerName::SubjectAltName, value});
      }
    }
    GENERAL_NAMES_free(altNames);
  }
  if (!names.empty()) return names;
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = -1;
  while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) {
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len > 0) {
      Data value(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
      if (value.find('\0') == Data::npos) names.push_back({PeerName::CommonName, value});
    }
    OPENSSL_free(utf8);
  }
  return names;
}

Data BaseSecurity::getCertName(X509* cert) {
  auto names = getCertNames(cert);
  return names.empty() ? Data() : names.front().value;
}

bool BaseSecurity::matchHostName(const Data& certificateName, const Data& domainName) {
  Data cert = certificateName;
  Data domain = domainName;
  if (!cert.empty() && cert[cert.size() - 1] == '.') cert.truncate(cert.size() - 1);
  if (!domain.empty() && domain[domain.size() - 1] == '.') domain.truncate(domain.size() - 1);
  if (cert.empty() || domain.empty()) return false;
  // A DNS entry "127.0.0.1" is no proof of that address: only an iPAddress entry is.
  if (DnsUtil::isIpAddress(cert) || DnsUtil::isIpAddress(domain)) return false;
  if (cert.isEqualNoCase(domain)) return true;
  if (!allowWildcardCertificates.load() || !cert.prefix("*.") || cert.size() < 3) return false;
  const Data suffix = cert.substr(1);  // ".example.com"
  if (domain.size() <= suffix.size()) return false;
  const Data tail = domain.substr(domain.size() - suffix.size());
  if (!tail.isEqualNoCase(suffix)) return false;
  const Data label = domain.substr(0, domain.size() - suffix.size());
  return !label.empty() && label.find('.') == Data::npos;
}

bool BaseSecurity::matchPeerName(const PeerName& name, const Data& target) {
  const std::string wanted = addressBytes(target);
  if (wanted.empty()) return name.type != PeerName::IpAddress && matchHostName(name.value, target);
  // getCertNames gives a CN only when the certificate has no subjectAltName name.
  if (name.type == PeerName::SubjectAltName) return false;
  return addressBytes(name.value) == wanted;
}

}  // namespace sip
