// The platform trust check of a server certificate given as PEM text. Called from the
// verification callback on handshake threads and from the engine's certificate entry.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

#include "platform/trust/root_certificates.h"
#include "utils/security/crypto.h"

namespace qtx::utils::crypto {

// Turns PEM text into DER and asks the platform whether it trusts that server certificate for the
// host. VerifyCertificate only rejects null texts, then hands over to EvaluateCertificateTrust.
// The return value says whether the evaluation ran; the verdict is in result, so callers need
// both.
int VerifyCertificate(const char* certificatePem, const char* hostName, int* result) {
  if (!certificatePem || !hostName) return -2;
  return EvaluateCertificateTrust(certificatePem, hostName, result);
}

int EvaluateCertificateTrust(const char* certificatePem, const char* hostName, int* result) {
  int ignored = 0;
  // Lets the code below write the result without testing for null.
  if (!result) result = &ignored;
  *result = UnknownFormat;
  if (!certificatePem) return -2;
  BIO* bio = BIO_new_mem_buf(certificatePem, -1);
  if (!bio) return -2;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(bio);
  if (!cert) {
    ERR_clear_error();
    return -2;
  }
  // The first call only measures the encoding; the second writes it and must report the same
  // length.
  int length = i2d_X509(cert, nullptr);
  std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
  // i2d_X509 advances the pointer it is given, hence a separate variable.
  unsigned char* p = der.data();
  if (length <= 0 || i2d_X509(cert, &p) != length) {
    X509_free(cert);
    ERR_clear_error();
    return -2;
  }
  X509_free(cert);
  bool trusted = false;
  if (qtx::platform::trust::EvaluateServerTrust(der.data(), der.size(), hostName ? hostName : "",
                                                &trusted) != 0) {
    return -2;
  }
  *result = trusted ? Ok : ResultConfirm;
  return 0;
}

}  // namespace qtx::utils::crypto
