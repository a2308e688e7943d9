// The network-service entries of the function table; see net_entries.h.
#include "engine/net/net_entries.h"

#include <exception>
#include <mutex>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_components.h"
#include "engine/core/entry_frame.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/net/dns_manager.h"
#include "engine/net/network_helper.h"
#include "engine/net/sip_uri_parse.h"
#include "engine/net/stun_software.h"
#include "utils/base/timer_queue.h"

namespace {

// A write through a null pointer: the fault a crash reporter records as a native crash.
// The pointer is read from a volatile so the compiler cannot turn the store into a trap
// instruction; the sanitizers are kept out because they would report the store themselves
// and end the process some other way.
__attribute__((noinline, no_sanitize("address", "undefined"))) void FaultNow() {
  volatile int* volatile target = nullptr;
  *target = 0;
}

}  // namespace

extern "C" {

qtx_result qtxSetRtpDscp(int dscp) {
  qtx::NetworkHelper::SetRtpDscp(dscp);
  return qtx::kApiSuccess;
}

qtx_result qtxSetSipDscp(int dscp) {
  qtx::NetworkHelper::SetSipDscp(dscp);
  return qtx::kApiSuccess;
}

qtx_result qtxResetDns() {
  try {
    return QTX_ENTRY_RESULT(qtx::dns::Manager::GetInstance().ResetDns());
  } catch (...) {
    return qtx::kApiFailure;
  }
}

qtx_result qtxAddAdditionalNameServer(const char* address) {
  QTX_ENTRY_REQUIRE_ARG(address);
  QTX_API_LOG(qtx::utils::logger::kDebug, "AddAdditionalNameServer: " << address);
  qtx::SocketAddress server;
  if (!qtx::NetworkHelper::ParseAddress(sip::Data(address), server, true)) return qtx::kApiFailure;
  try {
    return QTX_ENTRY_RESULT(qtx::dns::Manager::GetInstance().AddAdditionalNameServer(server));
  } catch (...) {
    return qtx::kApiFailure;
  }
}

qtx_result qtxClearAdditionalNameServers() {
  try {
    return QTX_ENTRY_RESULT(qtx::dns::Manager::GetInstance().ClearAdditionalNameServers());
  } catch (...) {
    return qtx::kApiFailure;
  }
}

qtx_result qtxDnsRequest(const char* name, uint64_t* request, int tryIPv6) {
  // The outcome can only reach the host through its callback table.
  if (qtx::ApplEventQueue::GetInstance().GetCallbackTable() == nullptr) {
    qtx::api::LogNotInitialized("DnsRequest", __LINE__);
    return qtx::kApiNotInitialized;
  }
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(request);
  try {
    return QTX_ENTRY_RESULT(qtx::dns::Manager::GetInstance().DnsRequest(sip::Data(name), *request, tryIPv6 != 0));
  } catch (...) {
    return qtx::kApiFailure;
  }
}

qtx_result qtxMeasureLatency(const void* targets, int targetCount, void** results, unsigned* resultCount,
                             qtx_slot* release, unsigned timeoutMs) {
  qtx_latency_result* out = nullptr;
  unsigned count = 0;
  qtx_latency_release_fn releaseFn = nullptr;
  const int rc = qtx::NetworkHelper::MeasureLatencyToArray(static_cast<const qtx_latency_target*>(targets),
                                                           targetCount, &out, &count, &releaseFn,
                                                           static_cast<uint64_t>(timeoutMs) * 1000);
  if (rc != 0) return QTX_ENTRY_RESULT(rc);
  if (results == nullptr || resultCount == nullptr || release == nullptr) {
    releaseFn(out, count);
    return qtx::kApiBadArgument;
  }
  *results = out;
  *resultCount = count;
  *release = reinterpret_cast<qtx_slot>(releaseFn);
  return qtx::kApiSuccess;
}

void qtxSetDeviceUniqueId(const char* id) {
  if (id == nullptr) return;
  QTX_API_LOG(qtx::utils::logger::kDebug, "SetDeviceUniqueId: " << id);
  qtx::StunSoftware::ResetSoftwareAttributeValue(id);
}

qtx_result qtxSetIPVersionPreference(int preference) {
  try {
    return QTX_ENTRY_RESULT(qtx::dns::Manager::GetInstance().SetIPVersionPreference(
        static_cast<qtx::eIPVersionPreference_tag>(preference)));
  } catch (...) {
    return qtx::kApiFailure;
  }
}

qtx_result qtxSetSipTcpPort(int port) {
  qtx::UpdateEngineStartSettings([port](qtx::EngineStartSettings& s) { s.sipTcpPort = port; });
  return qtx::kApiSuccess;
}

qtx_result qtxSetSipTlsPort(int port) {
  qtx::UpdateEngineStartSettings([port](qtx::EngineStartSettings& s) { s.sipTlsPort = port; });
  return qtx::kApiSuccess;
}

qtx_result qtxSetUseReliableProvisional(int use) {
  // Under the lifecycle mutex: a start running at the same moment either sees the new value
  // or makes this call refuse, never reads the old value while this one reports success.
  std::lock_guard<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
  if (qtx::EngineLifecycle::Get().IsInitialized()) {
    QTX_API_LOG(qtx::utils::logger::kError, "SetUseReliableProvisional: Already initialized!");
    return qtx::kApiFailure;
  }
  qtx::UpdateEngineStartSettings([use](qtx::EngineStartSettings& s) { s.useReliableProvisional = use != 0; });
  return qtx::kApiSuccess;
}

qtx_result qtxParseSipUri(const char* text, char* scheme, int schemeSize, char* user, int userSize) {
  QTX_ENTRY_REQUIRE_INIT("ParseSipUri");
  return QTX_ENTRY_RESULT(qtx::ParseSipUri(text, scheme, schemeSize, user, userSize));
}

void qtxForceNativeCrash(unsigned delayMs) {
  if (!qtx::EngineLifecycle::Get().IsInitialized()) {
    qtx::api::LogNotInitialized("ForceNativeCrash", __LINE__);
    return;
  }
  if (delayMs > 0) {
    QTX_API_LOG(qtx::utils::logger::kWarning, "ForceNativeCrash: delay= " << delayMs);
    try {
      // Under the engine's timer owner, so that a shutdown before the delay ends cancels it.
      qtx::utils::TimerQueue::GetInstance().Schedule([] { qtxForceNativeCrash(0); }, qtx::EngineTimerOwner(),
                                                     delayMs);
    } catch (const std::exception& e) {
      QTX_API_LOG(qtx::utils::logger::kError, "ForceNativeCrash: " << e.what());
    }
    return;
  }
  QTX_API_LOG(qtx::utils::logger::kWarning, "----------------------ForceNativeCrash----------------------");
  FaultNow();
}

}  // extern "C"
