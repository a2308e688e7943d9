// Linux system trust: the roots of the system CA bundle and the trust evaluation of a server
// certificate against them, over OpenSSL. Used by the utility library's certificate stores and
// crypto helpers; any thread.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qtx::platform::trust {

// One root (anchor) certificate of the system.
struct RootCertificate {
  std::vector<unsigned char> der;  // DER encoding
  std::string commonName;          // subject CN; empty when it has none
  bool hasCommonName = false;
  // The decoded certificate, shared by every user of the bundle (decoding a certificate's
  // key is slow in OpenSSL 3); take a reference (X509_up_ref) to keep it past the call.
  std::shared_ptr<X509> x509;
};

// The bundle in use: $SSL_CERT_FILE when set (OpenSSL's own override), else
// /etc/ssl/certs/ca-certificates.crt.
std::string SystemBundlePath();

// Calls fn once per certificate of the bundle, in file order. 0, or -2 when the bundle
// cannot be opened or holds no certificate. The bundle is parsed again only once the file
// has changed.
int ForEachRootCertificate(const std::function<void(const RootCertificate&)>& fn);

// Evaluates one DER certificate on its own for the SSL-server purpose against the system
// roots, with the host name checked when it is not empty. 0 when the evaluation ran and
// *trusted holds the verdict; -2 when the certificate does not decode or the roots cannot be
// loaded.
int EvaluateServerTrust(const unsigned char* der, size_t length, const std::string& hostName,
                        bool* trusted);

}  // namespace qtx::platform::trust
