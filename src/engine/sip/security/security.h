// The engine's single TLS security object. The SIP call manager creates it, hands it to the
// SIP stack (every SIP TLS transport and connection takes its contexts and checks from it)
// and its MSRP face to the MSRP manager. Certificates and keys live in memory only: the
// trusted roots (the system bundle plus what the host adds), server certificates with keys
// per domain, and user certificates per account address, which domain contexts consult
// first. After each client handshake the host-name check is reported to the certificate-error
// handler (the SIP call manager turns it into the host's certificate event); a handshake the
// chain checks refused is reported with the name check of its certificate too.
//
// Threads: the SIP thread (SIP connections), the MSRP threads (MSRP connections) and the host's
// threads under the SIP call manager's mutex (the additions). The stores are guarded by the
// stack's lock; the handler pointer by m_HandlerMutex, held for the whole handler call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "msrp/msrp_security_handler.h"
#include "sip/base/Data.h"
#include "sip/stack/Security.h"
#include "utils/security/security.h"

namespace qtx {

class Security : public sip::Security, public msrp::MsrpSecurityHandler {
 public:
  // Receives every certificate check: the peer certificate's texts (empty without one), the
  // name the connection wanted, the names the certificate holds, the verification flags
  // (utils::security::VerifyErrorFlag bits; 0 means no problem) and the certificate in PEM.
  class CertErrorHandler {
   public:
    virtual ~CertErrorHandler() = default;
    virtual void onCertError(const char* subject, const char* issuer, const char* notBefore, const char* notAfter,
                             const char* expectedName, const char* actualNames, int errorFlags,
                             const uint8_t* pem, int pemLength) = 0;
  };

  // Name-check results passed to onCertNameCheck.
  enum NameCheck { kCheckDisabled = 0, kNameMatched = 1, kNameMismatch = 2, kHandshakeFailed = 3 };

  explicit Security(const sip::Data& cipherList = sip::BaseSecurity::ExportableSuite);
  ~Security() override;

  // The system bundle's roots join the root list; the bundle is read again only when it
  // changed (path, size or modification time), so a connection normally costs one stat.
  void preload() override;
  void onReadPEM(const sip::Data& name, PEMType type, sip::Data& buffer) const override;
  void onWritePEM(const sip::Data& name, PEMType type, const sip::Data& buffer) const override;
  void onRemovePEM(const sip::Data& name, PEMType type) const override;
  // From the stores only (user pair first, then the domain pair); the file names are logged
  // and otherwise ignored. Throws sip::BaseSecurity::Exception.
  SSL_CTX* createDomainCtx(const SSL_METHOD* method, const sip::Data& domain, const sip::Data& certificateFile,
                           const sip::Data& keyFile, const sip::Data& passPhrase) override;

  void onTlsConnectionCreated(SSL* ssl, const sip::Data& targetDomain) override;
  bool isCertVerificationDisabled() const override;
  void onCertNameCheck(SSL* ssl, int result, const sip::Data& expected, const sip::Data& actual) override;
  bool CheckCertException(SSL* ssl) override;

  // type 2 (domain) or 4 (user) from a PEM or PKCS#12 file; an empty name is taken from the
  // certificate and written back. Replaces what the name held; further certificates of the
  // file become the chain presented with it (never trusted roots). 0; -1 other type; -2 not
  // loaded, naming no domain or not stored.
  int addCertKeyPair(PEMType type, sip::Data& name, const char* certificateFile, const char* password);
  // Self-signed RSA certificate (SHA-256) for the domain, kept when the domain has one.
  void generateDomainCert(const sip::Data& domain, int days, int bits);
  void addRootCert(const sip::Data& name, X509* cert);
  void addRootCertDER(const unsigned char* der, size_t length);
  // Not owned; must outlive its registration.
  void setCertErrorHandler(CertErrorHandler* handler);
  // 0 usable; else negative with *result a utils::crypto::SecureCertResult; *second 0.
  int verifyCertKeyPair(const char* certificateFile, const char* password, int* result, int* second);

  // The domain whose certificate and key (user pair first, then the domain pair, with its
  // chain) MSRP connections accepted by a listener present: InitTls's domain, its certificate
  // loaded from a file or generated. Empty: none, and such handshakes fail.
  void setServerDomain(const sip::Data& domain);
  sip::Data serverDomain() const;

  // MSRP face: connections come from the SSLv23 base context, which holds no certificate;
  // accepted ones are given the server domain's. The peer of a client connection must prove
  // the name PrepareSsl recorded, with the SIP rules (wildcards, letter case, addresses, the
  // host's accepted certificates).
  SSL_CTX* GetSslContext() override;
  void PrepareSsl(SSL* ssl, const sip::Data& target, bool server) override;
  bool ReportCertificateFailure(SSL* ssl, const sip::Data& target, bool server) override;
  bool ConfirmPeerCert(SSL* ssl, const sip::Data& target, bool server) override;

 private:
  // Certificates presented after each stored pair (the rest of its PKCS#12 file), by the
  // pair's name; guarded by the stack's store lock.
  std::map<sip::Data, std::vector<utils::security::X509Ptr>> m_Chains;
  // Sets the certificate, key and chain stored for domain on one connection; false when the
  // domain has no usable pair.
  bool presentIdentity(SSL* ssl, const sip::Data& domain);
  mutable std::mutex m_ServerDomainMutex;
  sip::Data m_ServerDomain;  // guarded by m_ServerDomainMutex
  std::mutex m_HandlerMutex;
  CertErrorHandler* m_Handler = nullptr;  // guarded by m_HandlerMutex
  // Identity of the bundle last read (guarded by m_PreloadMutex).
  std::mutex m_PreloadMutex;
  std::string m_BundlePath;
  off_t m_BundleSize = -1;
  struct timespec m_BundleTime {};
  ino_t m_BundleInode = 0;
};

}  // namespace qtx
