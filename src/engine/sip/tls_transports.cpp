// The SIP call manager's TLS operations (sip_call_manager.h): trusted roots, the default and
// domain TLS transports, each account's TLS server identity, the key-pair check and the
// certificate report. All take m_Mutex for their whole run, socket binding included.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/base/DnsUtil.h"
#include "sip/stack/Transport.h"
#include "utils/security/security.h"

namespace qtx {
namespace {

constexpr int kDomainPortAttempts = 10;
constexpr int kCertificateDays = 365;
// Debian's OpenSSL refuses RSA keys below 2048 bits at its default security level.
constexpr int kCertificateBits = 2048;

std::string SubjectLine(X509* cert) { return utils::security::NameLine(X509_get_subject_name(cert)); }

// Every certificate the BIO holds becomes a trusted root; the count read.
int AddRootsFrom(BIO* bio, Security& security, bool trustedForm) {
  int count = 0;
  for (;;) {
    X509* cert = trustedForm ? PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) break;
    const std::string subject = SubjectLine(cert);
    SCM_LOG(kDebug, "AddCertificates: adding " << subject);
    security.addRootCert(subject.c_str(), cert);
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();
  return count;
}

}  // namespace

int SipCallManager::AddCertificates(const char* path) {
  SCM_REQUIRE_INITIALIZED("AddCertificates", -7);
  std::lock_guard lock(m_Mutex);
  if (!m_Security) return -7;
  BIO* bio = path ? BIO_new_file(path, "r") : nullptr;
  if (!bio) {
    ERR_clear_error();
    SCM_LOG(kError, "AddCertificates: error opening " << (path ? path : ""));
    return -2;
  }
  const int count = AddRootsFrom(bio, *m_Security, false);
  BIO_free(bio);
  SCM_LOG(kDebug, "AddCertificates: added " << count << " certs");
  return 0;
}

int SipCallManager::AddCertificatesDirect(const char* pem, int length) {
  SCM_REQUIRE_INITIALIZED("AddCertificatesDirect", -7);
  std::lock_guard lock(m_Mutex);
  if (!m_Security) return -7;
  if (pem == nullptr || length <= 0) return -1;
  const std::string copy(pem, static_cast<size_t>(length));
  BIO* bio = BIO_new_mem_buf(copy.data(), static_cast<int>(copy.size()));
  if (!bio) return -2;
  const int count = AddRootsFrom(bio, *m_Security, true);
  BIO_free(bio);
  SCM_LOG(kDebug, "AddCertificates: added " << count << " certs");
  return 0;
}

sip::Transport* SipCallManager::AddTlsTransport(int port, sip::IpVersion version, const sip::Data& domain,
                                                const sip::Data& passPhrase, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      return m_Stack.addTransport(sip::TLS, port, version, sip::StunDisabled, sip::Data::Empty, domain, passPhrase,
                                  sip::BaseSecurity::SSLv23);
    } catch (const std::exception& e) {
      SCM_LOG(kDebug, "TLS transport on port " << port << ": " << e.what());
      if (port != 0) ++port;
    }
  }
  return nullptr;
}

int SipCallManager::InitTls(bool strongCiphers, const char* domain, const char* certificateFile,
                            const char* password) {
  std::lock_guard lock(m_Mutex);
  if (m_Initialized.load() == 0 || !m_Security) {
    SCM_LOG(kError, "InitTls: SIP not initialized");
    return -7;
  }
  if (m_TlsPort < 0) {
    if (m_TcpPort <= 0) {
      SCM_LOG(kError, "InitTls: No base TLS and TCP ports configured");
      return -2;
    }
    m_TlsPort = m_TcpPort + 1;
  }
  SCM_LOG(kInfo, "InitTls: Using base TLS port= " << m_TlsPort);
  m_Security->setCertErrorHandler(this);

  const bool ipv6 = m_IPv6Initialized.load();
  auto existing = m_TlsTransports.find(sip::Data::Empty);
  if (existing != m_TlsTransports.end()) {
    SCM_LOG(kWarning, "Default TLS transport already exists on port " << existing->second.first->port());
  } else {
    sip::Transport* v4 = AddTlsTransport(m_TlsPort, sip::V4, sip::Data::Empty, sip::Data::Empty, kPortAttempts);
    if (!v4) {
      SCM_LOG(kError, "Failed to create the default TLSv4 transport");
      return -2;
    }
    m_TlsPort = v4->port();
    SCM_LOG(kInfo, "Default TLS transport at TCP port " << m_TlsPort);
    sip::Transport* v6 = nullptr;
    if (ipv6) {
      v6 = AddTlsTransport(m_TlsPort, sip::V6, sip::Data::Empty, sip::Data::Empty, kPortAttempts);
      if (v6) {
        SCM_LOG(kInfo, "Default TLSv6 on port " << v6->port());
      } else {
        SCM_LOG(kError, "Failed to create the default TLSv6 transport");
      }
    }
    m_TlsTransports.emplace(sip::Data::Empty, std::pair{v4, v6});
  }

  const char* suite = strongCiphers ? sip::BaseSecurity::StrongestSuite : sip::BaseSecurity::ExportableSuite;
  SCM_LOG(kDebug, (strongCiphers ? "Selecting strong TLS cipher suite: " : "Selecting exportable TLS cipher suite: ")
                      << suite);
  m_Security->setCipherList(suite);

  if (domain == nullptr && certificateFile == nullptr) {
    SCM_LOG(kDebug, "Not creating domain TLS transport");
    return 0;
  }
  sip::Data name;
  if (domain == nullptr) {
    SCM_LOG(kDebug, "InitTls: will use the domain from the certificate");
  } else if (*domain == '\0') {
    try {
      name = sip::DnsUtil::getLocalHostName();
    } catch (const std::exception&) {
      SCM_LOG(kWarning, "InitTls: No local domain found, using localhost");
      name = "localhost";
    }
    if (name == "(none)" || name.empty()) {
      SCM_LOG(kDebug, "InitTls: replacing (none) with localhost");
      name = "localhost";
    }
    SCM_LOG(kDebug, "InitTls: setting domain from the local hostname to " << name);
  } else {
    name = domain;
    SCM_LOG(kDebug, "InitTls: overriding domain to " << name);
  }

  if (certificateFile != nullptr && *certificateFile != '\0') {
    const int loaded = m_Security->addCertKeyPair(sip::BaseSecurity::DomainCert, name, certificateFile, password);
    if (loaded != 0) {
      SCM_LOG(kError, "InitTls: failed to load domain cert from " << certificateFile);
      return loaded;
    }
    SCM_LOG(kDebug, "InitTls: loaded domain cert from " << certificateFile);
    if (domain == nullptr) SCM_LOG(kDebug, "InitTls: domain name configured from the certificate to " << name);
  } else {
    SCM_LOG(kDebug, "InitTls: generating domain cert for " << name);
    m_Security->generateDomainCert(name, kCertificateDays, kCertificateBits);
  }
  if (name.empty()) {
    SCM_LOG(kError, "InitTls: the certificate names no domain");
    return -2;
  }

  if (m_TlsTransports.count(name)) {
    SCM_LOG(kDebug, "TLS transport already exists for domain " << name);
    m_TlsDomain = name;
    m_Security->setServerDomain(name);
    return 0;
  }
  const sip::Data passPhrase = password ? password : "";
  sip::Transport* v4 = AddTlsTransport(m_TlsPort + 1, sip::V4, name, passPhrase, kDomainPortAttempts);
  if (!v4) {
    SCM_LOG(kError, "Failed to create the domain TLS transport for " << name);
    return -2;
  }
  SCM_LOG(kDebug, "Created domain TLSv4 transport for " << name << " on port " << v4->port());
  sip::Transport* v6 = nullptr;
  if (ipv6) {
    v6 = AddTlsTransport(v4->port(), sip::V6, name, passPhrase, kDomainPortAttempts);
    if (v6) {
      SCM_LOG(kDebug, "Created domain TLSv6 transport for " << name << " on port " << v6->port());
    } else {
      SCM_LOG(kError, "Failed to create TLSv6 for " << name);
    }
  }
  m_TlsTransports.emplace(name, std::pair{v4, v6});
  m_TlsDomain = name;
  // MSRP listeners present the certificate the SIP domain transports present.
  m_Security->setServerDomain(name);
  return 0;
}

int SipCallManager::SetUserTlsConfig(uint64_t userId, uint32_t srvConf, const char* certificateFile,
                                     const char* password) {
  std::lock_guard lock(m_Mutex);
  if (m_Initialized.load() == 0 || !m_Security) {
    SCM_LOG(kError, "SetUserTlsConfig: Not initialized!");
    return -7;
  }
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserTlsConfig: Invalid userId= " << userId);
    return -1;
  }
  sip::Data name = user->GetProfile()->getDefaultFrom().uri().getAor();
  SCM_LOG(kInfo, "Configuring user id " << userId << " with srvConf= " << srvConf << " aor= " << name);
  switch (srvConf) {
    case 0:
      SCM_LOG(kDebug, "Disabling TLS server behavior for user id " << userId);
      user->SetTlsConfig(sip::Data::Empty);
      return 0;
    case 1: {
      sip::Data common = m_TlsDomain;
      if (common.empty()) {
        SCM_LOG(kDebug, "Common server behavior not available (not configured), disabling");
      } else if (!m_TlsTransports.count(common)) {
        SCM_LOG(kWarning, "Could not load common TLS server transports for domain " << m_TlsDomain << ", disabling");
        common = sip::Data::Empty;
      }
      SCM_LOG(kDebug, "Configuring common TLS server behavior for user id= " << userId << ", domain= \""
                                                                              << m_TlsDomain << "\"");
      user->SetTlsConfig(common);
      return 0;
    }
    case 2: {
      if (certificateFile == nullptr) {
        SCM_LOG(kError, "Required certificate not provided");
        return -1;
      }
      const int loaded = m_Security->addCertKeyPair(sip::BaseSecurity::DomainCert, name, certificateFile, password);
      if (loaded != 0) {
        SCM_LOG(kError, "Failed to load certificate " << certificateFile);
        return loaded;
      }
      if (name.empty()) {
        SCM_LOG(kError, "Could not determine subject from the cert");
        return -2;
      }
      SCM_LOG(kDebug, "Loaded user certificate for user id " << userId << " aor= " << name
                                                             << " filename= " << certificateFile);
      break;
    }
    case 3:
      m_Security->generateDomainCert(name, kCertificateDays, kCertificateBits);
      SCM_LOG(kDebug, "Generated TLS server cert for user id " << userId);
      break;
    default:
      SCM_LOG(kError, "Invalid user TLS configuration: " << srvConf);
      return -1;
  }
  user->SetTlsConfig(name);
  if (m_TlsTransports.count(name)) {
    SCM_LOG(kDebug, "TLS Transport for " << name << " already exists");
    return 0;
  }
  int port = m_TlsPort < 0 ? 0 : m_TlsPort;
  for (const auto& [key, pair] : m_TlsTransports) {
    if (pair.first && pair.first->port() > port) port = pair.first->port();
  }
  ++port;
  // The dedicated pair negotiates the version like the default one (SSLv23), whether or not
  // a default pair exists.
  const sip::Data passPhrase = password ? password : "";
  sip::Transport* v4 = AddTlsTransport(port, sip::V4, name, passPhrase, kDomainPortAttempts);
  if (!v4) {
    SCM_LOG(kError, "Failed to create the dedicated TLS transport for " << name);
    return -2;
  }
  SCM_LOG(kDebug, "Created dedicated TLS transport for " << name << " on port " << v4->port());
  sip::Transport* v6 = nullptr;
  if (m_IPv6Initialized.load() && user->UseIPv6()) {
    v6 = AddTlsTransport(v4->port(), sip::V6, name, passPhrase, kDomainPortAttempts);
    if (v6) {
      SCM_LOG(kDebug, "Created TLSv6 for " << name << " on port " << v6->port());
    } else {
      SCM_LOG(kError, "Failed to create TLSv6 for " << name);
    }
  }
  m_TlsTransports.emplace(name, std::pair{v4, v6});
  return 0;
}

int SipCallManager::VerifyCertKeyPair(const char* certificateFile, const char* password, int* result, int* second) {
  std::lock_guard lock(m_Mutex);
  if (m_Initialized.load() == 0 || !m_Security) {
    SCM_LOG(kError, "VerifyCertKeyPair: Not initialized!");
    return -7;
  }
  return m_Security->verifyCertKeyPair(certificateFile, password, result, second);
}

void SipCallManager::RegisterAfterCertificateConsent() {
  if (m_Initialized.load() == 0) return;
  std::lock_guard lock(m_Mutex);
  std::vector<uint64_t> stopped;
  for (const auto& [id, user] : m_Users)
    if (user && user->GetState() == USER_FAILURE && user->m_StoppedByCertificate.exchange(false)) stopped.push_back(id);
  for (const uint64_t id : stopped) {
    SCM_LOG(kInfo, "RegisterAfterCertificateConsent: registering " << id << " again");
    InternalRegisterUser(id, 3, true, false);
  }
}

void SipCallManager::onCertError(const char* subject, const char* issuer, const char* notBefore,
                                 const char* notAfter, const char* expectedName, const char* actualNames,
                                 int errorFlags, const uint8_t* pem, int pemLength) {
  ApplEventQueue::GetInstance().Notify(new CSecureCertificateError(errorFlags, subject, issuer, notBefore, notAfter,
                                                                   expectedName, actualNames, pem, pemLength));
}

}  // namespace qtx
