// Process-wide TLS trust of the engine over OpenSSL: the store of certificates the user
// accepted (KnownCerts), the system roots, certificate/key file loading, the peer
// verification callback every TLS context installs, the per-connection verification record
// and the verification switch. Used by the SIP TLS layer, the HTTP requests and the engine's
// certificate entries; the callback runs on whichever thread does the handshake.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/trust/root_certificates.h"
#include "utils/security/secure_cert_result.h"
#include "utils/security/ssl_error_stack.h"

namespace qtx::utils::security {

// Bits of ConnectionVerifyState::errorFlags.
enum VerifyErrorFlag : int {
  VerifyChainNotTrusted = 0x01,
  VerifyInvalid = 0x02,
  VerifyValidityPeriod = 0x04,
  VerifyRevoked = 0x08,
  VerifyOther = 0x10,
  VerifyHostMismatch = 0x20,  // set by the SIP TLS layer's host name check
};
// Every fault the chain checks can find (all but the host name's).
constexpr int kChainFaults = 0x1f;

// The flag bit for an OpenSSL verification result (0 for X509_V_OK, 0x10 above 32).
int VerifyErrorToFlag(int verifyError);

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// What the handshake of one TLS connection found; owned by the connection (freed with it).
struct ConnectionVerifyState {
  int errorFlags = 0;       // VerifyErrorFlag bits seen during the handshake
  // The faults of those that neither the platform's trust nor an acceptance in KnownCerts
  // covered: what the certificate question asks about.
  int openFlags = 0;
  X509Ptr leafCertificate;  // copy of the peer's own certificate, taken at depth 0
  std::string target;       // host name the connection was opened for (SIP TLS); else empty
};

// Appends the first PEM certificate of the text to KnownCerts: 0; -2 when none is readable.
// It then passes the chain checks whatever they find; its names must still prove the host
// it is reached by.
int addKnownCertPEM(const char* pem, int length);
// The certificate as the person accepted it: for the faults of its chain that faults names
// (VerifyErrorFlag bits; a fault found later, such as its date once it has run out, is asked
// about again), and with VerifyHostMismatch also at host although it names another: 0; -1
// for VerifyHostMismatch without a host; -2 when no certificate is readable. Acceptances of
// one certificate add up.
int addAcceptedCertPEM(const char* pem, int length, int faults, const char* host);
// The same, and it also stands for host although it names another: 0; -1 without a host;
// -2 when no certificate is readable.
int addKnownCertPEMForHost(const char* pem, int length, const char* host);
// Appends one DER certificate to KnownCerts: 0; -2 when it does not decode.
int addKnownCertDER(const unsigned char* der, int length);

// Adds every root certificate of the system to the store (ones it holds already are skipped).
void LoadSystemCertificates(X509_STORE* store);

// Calls fn once per system root certificate, in the system's order.
void ForEachSystemRootCertificate(
    const std::function<void(const qtx::platform::trust::RootCertificate&)>& fn);

// Loads a certificate, its private key and optional CA certificates from a PEM or PKCS#12
// file. 0 with ownership of *cert, *key and *caList (may be null) passed to the caller and
// *result Ok; -2 with *result set (a crypto::SecureCertResult) and nothing handed out.
int loadCertKeyPair(const char* path, const char* password, X509** cert, EVP_PKEY** key,
                    STACK_OF(X509)** caList, int* result);

// True when the connection's peer certificate is in KnownCerts accepted for the connection's
// target (ConnectionVerifyState::target): a certificate accepted only for its chain is not.
bool CheckCertException(SSL* ssl);

// OpenSSL verify callback (SSL_CTX_set_verify): applies the verification switch, records the
// problems in the connection's record, asks the platform trust check at depth 0 and finally
// accepts certificates found in KnownCerts for every fault the chain has.
int verifyCallback(int preverifyOk, X509_STORE_CTX* storeContext);
// Every fault (VerifyErrorFlag bits) a complete check of the chain storeContext verifies
// finds, with its store, its untrusted certificates and its parameters, each fault logged:
// OpenSSL's own walk stops at the first one a callback refuses.
int ChainFaults(X509_STORE_CTX* storeContext);

// The connection's record, created empty on first use; null only for a null connection.
ConnectionVerifyState* GetConnectionVerifyState(SSL* ssl);

void SetVerificationDisabled(bool disabled);
bool IsVerificationDisabled();

// Extra-data index on SSL_CTX objects (the SIP TLS layer keeps its own object there).
int GetSslCtxExDataIndex();
// Extra-data index on SSL objects that holds the ConnectionVerifyState.
int GetSslExDataIndex();

// A certificate's texts for log lines and reports: a name in OpenSSL's one-line form (at
// most 511 characters; empty for null), a time as OpenSSL prints it, the certificate in PEM
// (false when it cannot be written).
std::string NameLine(X509_NAME* name);
std::string TimeText(const ASN1_TIME* time);
bool CertificateToPem(X509* cert, std::string* pem);

// Logs every queued OpenSSL error of this thread, then clears the queue.
void dumpSslErrors();

// OpenSSL pem_password_cb: password is a NUL-terminated text or null. Copies at most
// size - 1 characters and a NUL; returns the count copied, 0 without a password.
int PemPasswordCallback(char* buffer, int size, int rwflag, void* password);

}  // namespace qtx::utils::security
