// The operating system's root certificates, enumerated and loaded into OpenSSL stores.
// Called while TLS contexts are set up (HTTP worker, SIP stack).
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "utils/base/logger.h"
#include "utils/security/security.h"

namespace qtx::utils::security {

void ForEachSystemRootCertificate(
    const std::function<void(const qtx::platform::trust::RootCertificate&)>& fn) {
  if (!fn) return;
  int count = 0;
  int status = qtx::platform::trust::ForEachRootCertificate(
      [&](const qtx::platform::trust::RootCertificate& root) {
        ++count;
        if (root.hasCommonName) QTX_UTILS_LOG(logger::kDebug, "Subject: " << root.commonName);
        fn(root);
      });
  if (status != 0) {
    QTX_UTILS_LOG(logger::kError, "Error opening system root certificate store");
    return;
  }
  QTX_UTILS_LOG(logger::kInfo, "Loaded " << count << " certificates from root certificate store");
}

void LoadSystemCertificates(X509_STORE* store) {
  if (!store) return;
  ForEachSystemRootCertificate([store](const qtx::platform::trust::RootCertificate& root) {
    // Adding a certificate the store holds already is skipped (OpenSSL 3 ignores it).
    if (root.x509 && X509_STORE_add_cert(store, root.x509.get()) != 1) ERR_clear_error();
  });
}

}  // namespace qtx::utils::security
