// The GSM 06.10 functions this program calls, forwarded to libgsm opened on the first (a call's
// first GSM stream). Without the library no state is made.
#include <gsm/gsm.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Gsm() {
  static LazyLibrary library("libgsm", {"libgsm.so.1", "libgsm.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Gsm, gsm, gsm_create, (void), (), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Gsm, gsm_destroy, (gsm handle), (handle))
VORLAN_FORWARD_VOID(qtx::platform::Gsm, gsm_encode, (gsm handle, gsm_signal* samples, gsm_byte* frame),
                    (handle, samples, frame))
VORLAN_FORWARD(qtx::platform::Gsm, int, gsm_decode, (gsm handle, gsm_byte* frame, gsm_signal* samples),
               (handle, frame, samples), -1)

}  // extern "C"
