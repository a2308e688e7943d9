// The peer verification callback every TLS context of the engine installs, the
// per-connection verification record kept in the connection's extra data, the extra-data
// indexes and the verification switch. Runs on the handshake thread (SIP stack, HTTP worker).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <mutex>

#include "utils/base/logger.h"
#include "utils/security/crypto.h"
#include "utils/security/known_certs_store.h"
#include "utils/security/security.h"

namespace qtx::utils::security {
namespace {

// Decides during a TLS handshake whether the peer's certificate chain is accepted, and leaves what
// it found in a record attached to the SSL object. OpenSSL calls verifyCallback for faults and for
// certificates that passed; faults above the peer's own certificate are noted and let through, and
// the decision normally falls at depth 0. There ChainFaults repeats the check in a context of its
// own to gather the faults, then the platform is asked, then KnownCerts. The record is made on
// first use and freed by OpenSSL with the connection, while the switch is one atomic for the whole
// process.
std::atomic<bool> g_verificationDisabled{false};

void FreeVerifyState(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp) {
  delete static_cast<ConnectionVerifyState*>(ptr);
}

// SSL_dup copies the extra data: give the copy a record of its own so that each is freed once.
int DupVerifyState(CRYPTO_EX_DATA* to, const CRYPTO_EX_DATA* from, void** fromData, int idx,
                   long argl, void* argp) {
  auto* original = static_cast<ConnectionVerifyState*>(*fromData);
  // The record is made on first use, so a connection duplicated before that has none; 1 reports
  // success and leaves the slot null.
  if (!original) return 1;
  auto* copy = new ConnectionVerifyState;
  copy->errorFlags = original->errorFlags;
  copy->openFlags = original->openFlags;
  copy->target = original->target;
  if (original->leafCertificate) {
    // Both records point to the same X509; the extra reference balances the X509_free that each
    // record's X509Ptr runs.
    X509_up_ref(original->leafCertificate.get());
    copy->leafCertificate.reset(original->leafCertificate.get());
  }
  *fromData = copy;
  return 1;
}

struct ExDataIndexes {
  int ctxIndex = -1;
  int sslIndex = -1;
};

const ExDataIndexes& Indexes() {
  // The static registers the indexes once, on the first call from whichever thread. Only the SSL
  // index gets dup and free functions, so what is stored under the SSL_CTX index stays its owner's
  // to free.
  static const ExDataIndexes indexes = [] {
    ExDataIndexes result;
    result.ctxIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    result.sslIndex =
        SSL_get_ex_new_index(0, nullptr, nullptr, DupVerifyState, FreeVerifyState);
    return result;
  }();
  return indexes;
}

// Both indexes exist before any TLS context does.
[[maybe_unused]] const ExDataIndexes& g_indexesAtStartup = Indexes();

// Returning 1 alone would let the handshake go on but leave the old error to be read with
// SSL_get_verify_result, so the verdict is overwritten in the store context and in the connection.
int Accept(X509_STORE_CTX* storeContext, SSL* ssl) {
  X509_STORE_CTX_set_error(storeContext, X509_V_OK);
  SSL_set_verify_result(ssl, X509_V_OK);
  return 1;
}

// The callback of the complete check: notes and logs each fault and goes on to the next.
int CollectFault(int preverifyOk, X509_STORE_CTX* check) {
  const int error = X509_STORE_CTX_get_error(check);
  if (preverifyOk || error == X509_V_OK) return 1;
  auto* faults = static_cast<int*>(X509_STORE_CTX_get_app_data(check));
  if (faults) *faults |= VerifyErrorToFlag(error);
  QTX_UTILS_LOG(logger::kDebug, "certificate fault: err= " << error << " depth= " << X509_STORE_CTX_get_error_depth(check)
                                                            << " " << X509_verify_cert_error_string(error));
  return 1;
}

}  // namespace

int ChainFaults(X509_STORE_CTX* storeContext) {
  X509* leaf = storeContext ? X509_STORE_CTX_get0_cert(storeContext) : nullptr;
  X509_STORE* store = storeContext ? X509_STORE_CTX_get0_store(storeContext) : nullptr;
  if (!leaf || !store) return 0;
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  // A check that cannot be set up counts as VerifyOther and not as 0, since 0 would read as a
  // chain without faults.
  if (!check) return VerifyOther;
  int faults = 0;
  if (X509_STORE_CTX_init(check, store, leaf, X509_STORE_CTX_get0_untrusted(storeContext)) != 1 ||
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(check), X509_STORE_CTX_get0_param(storeContext)) != 1) {
    faults = VerifyOther;
  } else {
    X509_STORE_CTX_set_verify_cb(check, CollectFault);
    X509_STORE_CTX_set_app_data(check, &faults);
    // A negative result means the check itself failed, for instance for lack of memory, which need
    // not have reached CollectFault.
    if (X509_verify_cert(check) < 0) faults |= VerifyOther;
  }
  X509_STORE_CTX_free(check);
  // Errors queued by this extra check must not be left for the handshake's later reads of the
  // thread's queue.
  ERR_clear_error();
  return faults;
}

std::string NameLine(X509_NAME* name) {
  if (!name) return {};
  char buffer[512] = {};
  X509_NAME_oneline(name, buffer, sizeof(buffer));
  return buffer;
}

std::string TimeText(const ASN1_TIME* time) {
  if (!time) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string text;
  if (ASN1_TIME_print(bio, time) == 1) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before BIO_free.
    if (length > 0) text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return text;
}

bool CertificateToPem(X509* cert, std::string* pem) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return false;
  bool ok = PEM_write_bio_X509(bio, cert) == 1;
  if (ok) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    ok = length > 0;
    if (ok) pem->assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return ok;
}

int VerifyErrorToFlag(int e) {
  switch (e) {
    case X509_V_OK:
      return 0;
    case 2: case 3: case 18: case 19: case 20: case 21: case 22: case 24: case 27:
      return VerifyChainNotTrusted;
    case 4: case 5: case 6: case 7: case 8: case 25: case 26: case 32:
      return VerifyInvalid;
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
      return VerifyValidityPeriod;
    case 23: case 28: case 29: case 30: case 31:
      return VerifyRevoked;
    default:  // 1 unspecified, 17 out of memory, everything above 32 (and negatives)
      return VerifyOther;
  }
}

int GetSslCtxExDataIndex() { return Indexes().ctxIndex; }
int GetSslExDataIndex() { return Indexes().sslIndex; }

ConnectionVerifyState* GetConnectionVerifyState(SSL* ssl) {
  if (!ssl) return nullptr;
  int index = GetSslExDataIndex();
  auto* state = static_cast<ConnectionVerifyState*>(SSL_get_ex_data(ssl, index));
  if (state) return state;
  state = new ConnectionVerifyState;
  // Once stored, the record belongs to the connection and FreeVerifyState deletes it; if storing
  // fails, nobody else would, so it is deleted here and the caller gets null.
  if (SSL_set_ex_data(ssl, index, state) != 1) {
    delete state;
    return nullptr;
  }
  return state;
}

void SetVerificationDisabled(bool disabled) { g_verificationDisabled.store(disabled); }
bool IsVerificationDisabled() { return g_verificationDisabled.load(); }

int verifyCallback(int preverifyOk, X509_STORE_CTX* storeContext) {
  QTX_UTILS_LOG(logger::kDebug, "verifyCallback: code " << preverifyOk);
  SSL* ssl = storeContext ? static_cast<SSL*>(X509_STORE_CTX_get_ex_data(
                                storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()))
                          : nullptr;
  if (!ssl) {
    QTX_UTILS_LOG(logger::kError, "verifyCallback: can't get SSL CTX");
    return preverifyOk;
  }
  int error = X509_STORE_CTX_get_error(storeContext);
  int depth = X509_STORE_CTX_get_error_depth(storeContext);
  QTX_UTILS_LOG(logger::kDebug, "verifyCallback: err= " << error << " depth= " << depth);
  QTX_UTILS_LOG(logger::kDebug, "                err= " << X509_verify_cert_error_string(error));

  // The switch comes before the record is touched: while it is on, the callback adds no flags and
  // takes no leaf certificate.
  if (IsVerificationDisabled()) {
    QTX_UTILS_LOG(logger::kDebug, "forcing OK");
    return Accept(storeContext, ssl);
  }

  X509* cert = X509_STORE_CTX_get_current_cert(storeContext);
  if (!cert) {
    QTX_UTILS_LOG(logger::kError, "no cert");
    return preverifyOk;
  }
  QTX_UTILS_LOG(logger::kDebug, "cert subject= " << NameLine(X509_get_subject_name(cert)));
  QTX_UTILS_LOG(logger::kDebug, "cert issuer= " << NameLine(X509_get_issuer_name(cert)));
  QTX_UTILS_LOG(logger::kDebug, "cert notBefore= " << TimeText(X509_get0_notBefore(cert)));
  QTX_UTILS_LOG(logger::kDebug, "cert notAfter= " << TimeText(X509_get0_notAfter(cert)));

  ConnectionVerifyState* state = GetConnectionVerifyState(ssl);
  if (!state) {
    // Without a record nothing could be remembered; OpenSSL's own verdict stands.
    return preverifyOk;
  }
  if (!state->target.empty()) {
    QTX_UTILS_LOG(logger::kDebug, "connection target= " << state->target);
  }
  // Flags are ORed in, so faults noted for certificates higher up are still there when depth 0 is
  // reached.
  state->errorFlags |= VerifyErrorToFlag(error);

  // Problems above the peer's own certificate are decided at depth 0, where OpenSSL keeps
  // the last error seen higher up; one found after that (a name constraint) at once.
  if (depth != 0 && !state->leafCertificate) return 1;

  if (depth == 0) {
    // OpenSSL only lends cert for the call, so the record takes its own reference; on a further
    // call at depth 0, reset drops the earlier one.
    X509_up_ref(cert);
    state->leafCertificate.reset(cert);
  }

  // The test is on error and not on preverifyOk: a fault let through higher up leaves its code in
  // the store context, so depth 0 can arrive with preverifyOk 1 and an error still to be decided.
  if (error == X509_V_OK) {
    if (depth == 0) QTX_UTILS_LOG(logger::kDebug, "all OK");
    return preverifyOk;
  }

  // OpenSSL stops at the first fault refused here: an expired self-signed certificate would
  // read as self-signed only, and an acceptance of that would let its date through unasked.
  // The complete check finds them all, for the question and for what an acceptance covers.
  cert = X509_STORE_CTX_get0_cert(storeContext);
  // cert is now the peer's own certificate even if the fault lies higher up, because the platform
  // and KnownCerts are asked about that one. The error in hand is ORed in since ChainFaults may
  // not report it, as when it returns 0 for want of a store.
  const int faults = ChainFaults(storeContext) | VerifyErrorToFlag(error);
  state->errorFlags |= faults;
  state->openFlags = faults;

  std::string pem;
  // A failed conversion only skips the platform's evaluation; KnownCerts is still consulted below.
  if (!CertificateToPem(cert, &pem)) {
    ERR_clear_error();
    QTX_UTILS_LOG(logger::kError, "failed to convert X.509 to PEM");
  } else {
    // Starts as a failure code, so acceptance needs both a return of 0 and a result of Ok.
    int result = crypto::UnknownFormat;
    int evaluated = crypto::VerifyCertificate(pem.c_str(), state->target.c_str(), &result);
    QTX_UTILS_LOG(logger::kDebug, "platform evaluation L= "
                                      << (evaluated == 0 ? "Ok" : "") << " scres= "
                                      << crypto::SecureCertResultName(result));
    if (evaluated == 0 && result == crypto::Ok) {
      QTX_UTILS_LOG(logger::kDebug, "certificate accepted by platform; accepting");
      // Nothing is left to ask about, but errorFlags keeps the faults that were found.
      state->openFlags = 0;
      return Accept(storeContext, ssl);
    }
  }

  const int accepted = AcceptedFaults(cert);
  // Negative means the certificate is not in the store, and openFlags keeps all the faults. 0
  // means it is there with no fault accepted, which ends in the rejection below.
  if (accepted < 0) {
    QTX_UTILS_LOG(logger::kDebug, "cert not found in KnownCerts store; rejecting");
    return 0;
  }
  // With codes 18 and 10 found, faults is 0x01 | 0x04 = 0x05. An acceptance of 0x01 leaves 0x04
  // open and the handshake is refused; an acceptance of 0x05 leaves 0 and it goes on.
  state->openFlags = faults & ~accepted;
  if (state->openFlags == 0) {
    QTX_UTILS_LOG(logger::kDebug, "cert found in KnownCerts store; accepting");
    return Accept(storeContext, ssl);
  }
  QTX_UTILS_LOG(logger::kDebug, "cert found in KnownCerts store, accepted for faults " << accepted << " not "
                                                                                      << state->openFlags
                                                                                      << "; rejecting");
  return 0;
}

}  // namespace qtx::utils::security
