// The account probe entry (probe_entries.h): checks that the engine runs and hands the
// settings to the SIP call manager, whose probe reports through the probe events.
#include "engine/sip/probe_entries.h"

#include <exception>
#include <string>

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

qtx_result qtxProbeSipTransport(const char* domain, const char* outboundProxy, const char* user, const char* authUser,
                                const char* password, qtx_id* probe) {
  ::qtx::EngineEntryGuard guard;
  qtx::SipCallManager* manager = ::qtx::GetSipCallManager();
  if (!guard.Held() || manager == nullptr) {
    ::qtx::api::LogNotInitialized("ProbeSipTransport", __LINE__);
    return qtx::kApiNotInitialized;
  }
  QTX_ENTRY_REQUIRE_ARG(probe);
  return qtx::api::Guarded("ProbeSipTransport", qtx_result{qtx::kApiFailure}, [&]() -> qtx_result {
    int64_t id = -1;
    const int result = manager->ProbeSipTransport(Text(domain), Text(outboundProxy), Text(user), Text(authUser),
                                                  Text(password), id);
    if (result == 0) *probe = static_cast<qtx_id>(id);
    return QTX_ENTRY_RESULT(result);
  });
}

}  // extern "C"
