// Test set-up helpers: keys, certificates, PEM and PKCS#12 files made with the OpenSSL API.
#include "utils/security/test_pki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "utils/security/base64_text.h"
#include "utils/security/openssl_legacy.h"

namespace vorlan_test {
namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

Key MakeRsaKey(int bits) {
  Key key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) throw std::runtime_error("RSA key generation failed");
  return key;
}

Key MakeEcKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

Cert MakeCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.notAfterOffset);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (spec.isCa) {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  std::string san;
  for (const std::string& dns : spec.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : spec.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  if (!san.empty()) AddExtension(cert.get(), issuer, NID_subject_alt_name, san);
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("sign failed");
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return BioText(bio);
}

std::vector<unsigned char> CertDer(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

std::string KeyPem(EVP_PKEY* key, const char* password) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (password) {
    PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password,
                                  static_cast<int>(strlen(password)), nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return BioText(bio);
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  return BioText(bio);
}

std::string Pkcs12(X509* cert, EVP_PKEY* key, const std::vector<X509*>& ca, const char* password,
                   bool legacy) {
  STACK_OF(X509)* caStack = sk_X509_new_null();
  for (X509* c : ca) sk_X509_push(caStack, c);
  int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  PKCS12* p12 = PKCS12_create(password, "test", key, cert, caStack, keyNid, certNid, 0, 0, 0);
  sk_X509_free(caStack);
  if (!p12) throw std::runtime_error("PKCS12_create failed");
  if (legacy) PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, EVP_sha1());
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_PKCS12_bio(bio, p12);
  PKCS12_free(p12);
  return BioText(bio);
}

void SealRc4(EVP_PKEY* key, const std::string& message, std::vector<unsigned char>* data,
             std::vector<unsigned char>* encryptedKey) {
  if (!qtx::utils::security::EnsureLegacyProvider()) throw std::runtime_error("no legacy provider");
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (rc4 == nullptr) throw std::runtime_error("no RC4");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  encryptedKey->resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
  unsigned char* ek = encryptedKey->data();
  int ekLength = 0;
  EVP_PKEY* keys[] = {key};
  const bool sealed = EVP_SealInit(ctx, rc4, &ek, &ekLength, nullptr, keys, 1) == 1;
  encryptedKey->resize(static_cast<size_t>(ekLength));
  data->resize(message.size() + 16);
  int n = 0, last = 0;
  if (sealed) {
    EVP_SealUpdate(ctx, data->data(), &n, reinterpret_cast<const unsigned char*>(message.data()),
                   static_cast<int>(message.size()));
    EVP_SealFinal(ctx, data->data() + n, &last);
  }
  data->resize(static_cast<size_t>(n + last));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  if (!sealed) throw std::runtime_error("EVP_SealInit failed");
}

std::string EnvelopeText(EVP_PKEY* key, const std::string& message) {
  std::vector<unsigned char> data, encryptedKey;
  SealRc4(key, message, &data, &encryptedKey);
  return "\r\n" + Base64Lines(data) + "\n" + Base64Lines(encryptedKey);
}

std::string Base64Lines(const std::vector<unsigned char>& bytes) {
  std::string text(qtx::utils::crypto::Base64LinesSize(bytes.size()), '\0');
  text.resize(qtx::utils::crypto::Base64EncodeLines(bytes.data(), bytes.size(), text.data()));
  return text;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlan-sec-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::string file = path_ + "/" + name;
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

}  // namespace vorlan_test
