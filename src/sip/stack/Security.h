// TLS security of the stack over OpenSSL 3: the root certificate list (filled by preload and
// the root additions), the domain and user certificate/key stores, the two base contexts
// (TLS and SSLv23 types) with the cipher list and option mask, domain contexts for TLS
// transports that present a certificate, certificate names (subjectAltName, then CN) and
// the host-name match with optional wildcards, and the hooks a TLS connection calls when it
// is created and after a client handshake. The engine derives its own security object from
// Security. Stores are locked: preload may run from SIP and MSRP threads at once.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "sip/base/BaseException.h"
#include "sip/base/Data.h"
#include "sip/base/Mutex.h"

namespace sip {

class BaseSecurity {
 public:
  class Exception : public BaseException {
   public:
    using BaseException::BaseException;
    const char* name() const noexcept override { return "BaseSecurity::Exception"; }
  };

  // Store and PEM numbering used by every hook: 1 root, 2 domain cert, 3 domain key,
  // 4 user cert, 5 user key.
  enum PEMType { RootCert = 1, DomainCert = 2, DomainPrivateKey = 3, UserCert = 4, UserPrivateKey = 5 };
  // 1: version-negotiating method; 2: the TLS-only context.
  enum SSLType { SSLv23 = 1, TLSv1 = 2 };
  // Client certificate checks of a server transport.
  enum TlsClientVerificationMode { None = 0, Optional = 1, Mandatory = 2 };

  static const char* const StrongestSuite;   // "HIGH:-COMPLEMENTOFDEFAULT"
  static const char* const ExportableSuite;  // "HIGH:RC4-SHA:-COMPLEMENTOFDEFAULT"
  // OpenSSL options set on (and cleared from) the base contexts when they are built.
  static long OpenSSLCTXSetOptions;
  static long OpenSSLCTXClearOptions;
  // Lets the host-name match accept "*.example.com" for one label below example.com.
  static std::atomic<bool> allowWildcardCertificates;

  // Builds both base contexts with the cipher list. dhParamsFilename, when given, is read
  // for the server side's DH parameters.
  explicit BaseSecurity(const Data& cipherList = ExportableSuite,
                        const Data& defaultPrivateKeyPassPhrase = Data::Empty,
                        const Data& dhParamsFilename = Data::Empty);
  virtual ~BaseSecurity();
  BaseSecurity(const BaseSecurity&) = delete;
  BaseSecurity& operator=(const BaseSecurity&) = delete;

  // Fills the root list; called before every TLS connection (onTlsConnectionCreated) and
  // domain context is made, never at the stack's construction, so the roots are read on first
  // need. The base loads nothing (the engine's security object supplies the system roots).
  virtual void preload();
  // Storage hooks; the base keeps nothing outside memory.
  virtual void onReadPEM(const Data& name, PEMType type, Data& buffer) const;
  virtual void onWritePEM(const Data& name, PEMType type, const Data& buffer) const;
  virtual void onRemovePEM(const Data& name, PEMType type) const;

  // Context for a TLS transport of a domain: roots of this moment, verification callback,
  // cipher list, and the domain's certificate and key (from the stores, else from the
  // files). Empty domain: no certificate. Throws BaseSecurity::Exception.
  virtual SSL_CTX* createDomainCtx(const SSL_METHOD* method, const Data& domain, const Data& certificateFilename,
                                   const Data& privateKeyFilename, const Data& privateKeyPassPhrase);
  // Loads certificate chain and key files into an existing context; throws on failure.
  virtual void updateDomainCtx(SSL_CTX* ctx, const Data& domain, const Data& certificateFilename,
                               const Data& privateKeyFilename, const Data& privateKeyPassPhrase);

  // Hooks of every TLS connection (see TlsConnection for the call points).
  virtual void onTlsConnectionCreated(SSL* ssl, const Data& targetDomain) {}
  virtual bool isCertVerificationDisabled() const { return false; }
  // result: 0 verification disabled, 1 matched or accepted exception, 2 mismatch,
  // 3 handshake failed.
  virtual void onCertNameCheck(SSL* ssl, int result, const Data& expected, const Data& actual) {}
  virtual bool CheckCertException(SSL* ssl) { return false; }

  SSL_CTX* getTlsCtx() const { return tlsCtx_; }
  SSL_CTX* getSslCtx() const { return sslCtx_; }
  SSL_CTX* getCtx(SSLType type) const { return type == TLSv1 ? tlsCtx_ : sslCtx_; }
  // On both base contexts and on domain contexts built afterwards; false (nothing changed)
  // when OpenSSL accepts no cipher of the list.
  bool setCipherList(const Data& cipherList);
  Data cipherList() const;

  // Root list. A certificate equal to a listed one is not added again (false). Added ones
  // also go into the X.509 stores of both base contexts. The X509 is not taken over.
  bool addRootCertX509(X509* cert);
  bool addRootCertPEM(const Data& pem);   // every certificate of the text; true if any was new
  bool addRootCertDER(const unsigned char* der, size_t length);
  size_t rootCertCount() const;
  // New X509_STORE holding every root of this moment (for domain contexts).
  X509_STORE* makeRootStore() const;

  // Domain and user stores (types 2-5): the first entry under a name stays; these take
  // ownership of cert/key even when they refuse (false).
  bool addCertX509(PEMType type, const Data& name, X509* cert);
  bool addPrivateKeyPKEY(PEMType type, const Data& name, EVP_PKEY* key);
  void removeCert(PEMType type, const Data& name);
  void removePrivateKey(PEMType type, const Data& name);
  bool hasCert(PEMType type, const Data& name) const;
  bool hasPrivateKey(PEMType type, const Data& name) const;
  // Borrowed pointers, valid until the entry is removed; null when absent.
  X509* getCert(PEMType type, const Data& name) const;
  EVP_PKEY* getPrivateKey(PEMType type, const Data& name) const;
  void setUserPassPhrase(const Data& name, const Data& passPhrase);
  void removeUserPassPhrase(const Data& name);
  bool hasUserPassPhrase(const Data& name) const;

  // Names of a certificate: subjectAltName DNS entries, the host of sip/sips URI entries,
  // iPAddress entries (IPv4 or IPv6, as address text) and e-mail entries when useEmailAsSIP,
  // in certificate order; the subject's CNs only when there is no subjectAltName name
  // (RFC 5922 §7.1).
  struct PeerName {
    enum Type { SubjectAltName, CommonName, IpAddress } type;
    Data value;
  };
  static std::vector<PeerName> getCertNames(X509* cert, bool useEmailAsSIP = false);
  // The first subjectAltName name, else the first CN, else empty.
  static Data getCertName(X509* cert);
  // DNS names only: case-insensitive; "*.d" matches exactly one non-empty label before d
  // when wildcards are allowed. A trailing dot on either side is ignored. An address literal
  // on either side never matches here (see matchPeerName).
  static bool matchHostName(const Data& certificateName, const Data& domainName);
  // Whether a certificate name proves target (a host name or an address literal, IPv6 with
  // or without brackets). An address is proven only by an iPAddress entry of the same
  // address, or by a CN naming it when the certificate has no subjectAltName name (RFC 6125
  // §6.2.1); the parsed bytes are compared, so "::1" and "0:0::1" are one address. A host
  // name is proven by a DNS, URI or CN name through matchHostName, never by an iPAddress.
  static bool matchPeerName(const PeerName& name, const Data& target);

 protected:
  // Verification callback, back-pointer and cipher list on a context of this object.
  void configureContext(SSL_CTX* ctx, const Data& cipherList) const;
  // The protocol floor of the option mask, as the base contexts got it.
  static void applyOptions(SSL_CTX* ctx);
  // The lock of the root list and the stores, for derived stores that must stay consistent
  // with them.
  RecursiveMutex& storeMutex() const { return mutex_; }

  Data cipherList_;
  Data defaultPrivateKeyPassPhrase_;

 private:
  struct X509Free { void operator()(X509* c) const { X509_free(c); } };
  struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
  using CertMap = std::map<Data, std::unique_ptr<X509, X509Free>>;
  using KeyMap = std::map<Data, std::unique_ptr<EVP_PKEY, KeyFree>>;
  CertMap& certs(PEMType type);
  const CertMap& certs(PEMType type) const;
  KeyMap& keys(PEMType type);
  const KeyMap& keys(PEMType type) const;

  mutable RecursiveMutex mutex_;  // guards the root list and the stores
  SSL_CTX* tlsCtx_ = nullptr;     // owned
  SSL_CTX* sslCtx_ = nullptr;     // owned
  std::vector<std::unique_ptr<X509, X509Free>> roots_;
  CertMap domainCerts_;
  CertMap userCerts_;
  KeyMap domainKeys_;
  KeyMap userKeys_;
  std::map<Data, Data> userPassPhrases_;
};

// The stack's security class; the engine's security object derives from it.
class Security : public BaseSecurity {
 public:
  using BaseSecurity::BaseSecurity;
};

}  // namespace sip
