#include "platform/srtp_library/srtp_library.h"

#include <srtp2/srtp.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Srtp() {
  static LazyLibrary library("libsrtp2", {"libsrtp2.so.1", "libsrtp2.so"});
  return library;
}
}  // namespace

bool SrtpLoaded() { return Srtp().Loaded(); }

}  // namespace qtx::platform

using qtx::platform::Srtp;

extern "C" {

VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_init, (void), (), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_create, (srtp_t * session, const srtp_policy_t* policy), (session, policy),
               srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_dealloc, (srtp_t session), (session), srtp_err_status_fail)
VORLAN_FORWARD_VOID(Srtp, srtp_crypto_policy_set_rtp_default, (srtp_crypto_policy_t * policy), (policy))
VORLAN_FORWARD_VOID(Srtp, srtp_crypto_policy_set_rtcp_default, (srtp_crypto_policy_t * policy), (policy))
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_protect, (srtp_t session, void* header, int* length),
               (session, header, length), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_unprotect, (srtp_t session, void* header, int* length),
               (session, header, length), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_protect_rtcp, (srtp_t session, void* header, int* length),
               (session, header, length), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_unprotect_rtcp, (srtp_t session, void* header, int* length),
               (session, header, length), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_get_stream_roc, (srtp_t session, uint32_t ssrc, uint32_t* roc),
               (session, ssrc, roc), srtp_err_status_fail)
VORLAN_FORWARD(Srtp, srtp_err_status_t, srtp_set_stream_roc, (srtp_t session, uint32_t ssrc, uint32_t roc),
               (session, ssrc, roc), srtp_err_status_fail)

}  // extern "C"
