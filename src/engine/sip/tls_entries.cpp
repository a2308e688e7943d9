// The entries of tls_entries.h, forwarding to the SIP call manager's TLS operations.
#include "engine/sip/tls_entries.h"

#include <openssl/ssl.h>

#include <mutex>

#include "engine/core/engine_lifecycle.h"
#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "utils/security/security.h"

namespace {

template <typename Operation>
qtx_result ManagerOperation(const char* name, Operation operation) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) {
    qtx::api::LogNotInitialized(name, __LINE__);
    return qtx::kApiNotInitialized;
  }
  return QTX_ENTRY_RESULT(qtx::api::Guarded(name, -2, [&]() -> int { return operation(*manager); }));
}

// The protocol versions each suite excludes. OpenSSL 3 has no SSL 3.0 at all, and Debian's
// configuration already refuses TLS 1.0 and 1.1 at its default security level: the floor in
// force is the stricter of the two.
long SuiteOptions(int suite) {
  switch (suite) {
    case 1:
      return SSL_OP_NO_SSLv3;
    case 2:
      return SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1;
    case 3:
      return SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    case 4:
      return SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

qtx_result qtxAddCertificates(const char* path) {
  QTX_ENTRY_REQUIRE_INIT("AddCertificates");
  return ManagerOperation("AddCertificates", [&](qtx::SipCallManager& m) { return m.AddCertificates(path); });
}

qtx_result qtxAddCertificatesDirect(const char* pem, int length) {
  QTX_ENTRY_REQUIRE_INIT("AddCertificatesDirect");
  return ManagerOperation("AddCertificatesDirect",
                          [&](qtx::SipCallManager& m) { return m.AddCertificatesDirect(pem, length); });
}

qtx_result qtxSipInitTls(int strongCiphers, int, const char* domain, const char* certificateFile,
                         const char* password) {
  QTX_ENTRY_REQUIRE_INIT("SipInitTls");
  return ManagerOperation("SipInitTls", [&](qtx::SipCallManager& m) {
    return m.InitTls(strongCiphers != 0, domain, certificateFile, password);
  });
}

qtx_result qtxSetUserCertificate(qtx_id user, const char* certificateFile, const char* password) {
  QTX_ENTRY_REQUIRE_INIT("SetUserCertificate");
  const uint32_t srvConf = certificateFile == nullptr ? 0 : (*certificateFile == '\0' ? 1 : 2);
  return ManagerOperation("SetUserCertificate", [&](qtx::SipCallManager& m) {
    return m.SetUserTlsConfig(user, srvConf, certificateFile, password);
  });
}

qtx_result qtxSetUserTlsConfig(qtx_id user, int srvConf, const char* certificateFile, const char* password) {
  QTX_ENTRY_REQUIRE_INIT("SetUserTlsConfig");
  return ManagerOperation("SetUserTlsConfig", [&](qtx::SipCallManager& m) {
    return m.SetUserTlsConfig(user, static_cast<uint32_t>(srvConf), certificateFile, password);
  });
}

qtx_result qtxVerifyCertKeyPair(int, const char* certificateFile, const char* password, int* result,
                                int* secondValue) {
  QTX_ENTRY_REQUIRE_INIT("VerifyCertKeyPair");
  return ManagerOperation("VerifyCertKeyPair", [&](qtx::SipCallManager& m) {
    return m.VerifyCertKeyPair(certificateFile, password, result, secondValue);
  });
}

qtx_result qtxSetSecureSuite(int suite) {
  // Under the lifecycle mutex: a start running now either sees the floor or makes this refuse.
  std::lock_guard<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
  if (qtx::EngineLifecycle::Get().IsInitialized()) {
    QTX_API_LOG(qtx::utils::logger::kError, "SetSecureSuite: FAILED! Already initialized!");
    return qtx::kApiFailure;
  }
  QTX_API_LOG(qtx::utils::logger::kInfo, "SetSecureSuite: " << suite);
  if (SuiteOptions(suite) == 0) {
    QTX_API_LOG(qtx::utils::logger::kWarning,
                "SetSecureSuite: suite " << suite << " sets no floor of its own; SSL 3.0 is not available and the "
                                                     "system's TLS floor stays in force");
  }
  sip::BaseSecurity::OpenSSLCTXSetOptions = SuiteOptions(suite);
  return qtx::kApiSuccess;
}

qtx_result qtxAddAcceptedCertificate(const char* pem, int length, int errorMask, const char* hostName) {
  QTX_ENTRY_REQUIRE_INIT("AddAcceptedCertificate");
  QTX_ENTRY_REQUIRE_ARG(pem);
  const int added = qtx::utils::security::addAcceptedCertPEM(pem, length, errorMask, hostName);
  if (added != 0) return QTX_ENTRY_RESULT(added);
  // A registration the certificate stopped is not retried on its own; calls and texts are
  // the person's to try again, subscriptions retry by themselves.
  if (qtx::SipCallManager* manager = qtx::GetSipCallManager()) manager->RegisterAfterCertificateConsent();
  return QTX_ENTRY_RESULT(0);
}

}  // extern "C"
