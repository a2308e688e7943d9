// Test set-up helpers: keys, certificates, PEM and PKCS#12 files made with the OpenSSL API
// at test time, and a scratch folder. Used by the security tests only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vorlan_test {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Key MakeRsaKey(int bits = 2048);
Key MakeEcKey();

struct CertSpec {
  std::string commonName = "test";
  std::vector<std::string> dnsNames;     // subjectAltName DNS entries
  std::vector<std::string> ipAddresses;  // subjectAltName IP entries
  long notBeforeOffset = -3600;          // seconds from now
  long notAfterOffset = 86400;
  bool isCa = false;
  long serial = 1;
};

// Signs with issuerKey; a null issuer makes the certificate self-signed.
Cert MakeCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey);

std::string CertPem(X509* cert);
std::vector<unsigned char> CertDer(X509* cert);
// PKCS#8 PEM; encrypted with AES-256-CBC when password is not null.
std::string KeyPem(EVP_PKEY* key, const char* password = nullptr);
std::string PublicKeyPem(EVP_PKEY* key);
// DER PKCS#12; legacy uses the old RC2/3DES encryptions and a SHA-1 MAC.
std::string Pkcs12(X509* cert, EVP_PKEY* key, const std::vector<X509*>& ca, const char* password,
                   bool legacy);

// Seals message for key as an envelope's sender does: data receives the message encrypted
// with a fresh RC4 key, encryptedKey that key encrypted with key's RSA public half.
void SealRc4(EVP_PKEY* key, const std::string& message, std::vector<unsigned char>* data,
             std::vector<unsigned char>* encryptedKey);
// The envelope text of a sealed message: leading line breaks, the data block in base64 lines,
// an empty line, the key block.
std::string EnvelopeText(EVP_PKEY* key, const std::string& message);
// bytes in base64, in lines each ended by a line feed.
std::string Base64Lines(const std::vector<unsigned char>& bytes);

// A fresh folder under the system temp folder, removed with its files at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  // Writes bytes to a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace vorlan_test
