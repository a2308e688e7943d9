// JACK's error and information callbacks routed to the engine log (jack_messages.h).
#include "platform/jack_messages/jack_messages.h"

#include <jack/jack.h>

#include <mutex>

#include "utils/base/logger.h"

namespace qtx::platform {
namespace {

// libjack calls these on whichever thread met the condition, with a finished line.
void JackError(const char* text) {
  QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug, "JACK error: " << (text != nullptr ? text : ""));
}

void JackInfo(const char* text) {
  QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug, "JACK: " << (text != nullptr ? text : ""));
}

}  // namespace

void RouteJackMessagesToLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(&JackError);
    jack_set_info_function(&JackInfo);
  });
}

}  // namespace qtx::platform
