// Certificates for the TLS tests, made in memory with OpenSSL: EC P-256 keys, a CA flag,
// a subjectAltName and a validity window relative to now.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <string>

namespace sip::test {

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyCert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
  std::string pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* d = nullptr;
    long n = BIO_get_mem_data(b, &d);
    std::string s(d, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  }
  // Hands out new references for the stores that take ownership.
  X509* certRef() const { X509_up_ref(cert); return cert; }
  EVP_PKEY* keyRef() const { EVP_PKEY_up_ref(key); return key; }
};

inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// notBefore/notAfter as offsets in seconds from now; issuer null: self-signed.
inline std::unique_ptr<KeyCert> makeCert(const char* cn, const char* san, const KeyCert* issuer, long from, long to,
                                  bool ca = false) {
  auto kc = std::make_unique<KeyCert>();
  kc->key = EVP_EC_gen("P-256");
  kc->cert = X509_new();
  X509_set_version(kc->cert, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(kc->cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(kc->cert), from);
  X509_gmtime_adj(X509_getm_notAfter(kc->cert), to);
  X509_set_pubkey(kc->cert, kc->key);
  X509_NAME* name = X509_get_subject_name(kc->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(kc->cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509* issuerCert = issuer ? issuer->cert : kc->cert;
  if (ca) {
    addExt(kc->cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(kc->cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(kc->cert, issuerCert, NID_basic_constraints, "CA:FALSE");
  }
  if (san) addExt(kc->cert, issuerCert, NID_subject_alt_name, san);
  X509_sign(kc->cert, issuer ? issuer->key : kc->key, EVP_sha256());
  return kc;
}

inline constexpr long kDay = 86400;

}  // namespace sip::test
