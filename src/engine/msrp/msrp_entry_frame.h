// The shared tail of the MSRP chat and file-transfer entries, after their start-up check:
// the entry's name in the log, the running SIP call manager and MSRP manager, no exception
// across the C interface and the result mapped for the host. Host threads.
#pragma once

#include "engine/core/entry_frame.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_contact_ops.h"
#include "engine/sip/sip_call_manager_component.h"

namespace qtx::msrpentry {

template <class Fn>
qtx_result Forward(const char* name, int line, Fn&& fn) {
  QTX_API_LOG(::qtx::utils::logger::kDebug, name);
  SipCallManager* sip = GetSipCallManager();
  MsrpManager* msrp = GetMsrpManager();
  if (sip == nullptr || msrp == nullptr) {
    api::LogNotInitialized(name, line);
    return kApiNotInitialized;
  }
  MsrpContactOps ops(*sip, *msrp);
  return QTX_ENTRY_RESULT(api::Guarded(name, -2, [&]() -> int { return fn(ops); }));
}

}  // namespace qtx::msrpentry

// Inside an entry, after QTX_ENTRY_REQUIRE_INIT(name): hands the call to the MSRP side.
#define MSRP_ENTRY_FORWARD(name, expr) \
  ::qtx::msrpentry::Forward((name), __LINE__, [&](::qtx::MsrpContactOps& ops) -> int { return ops.expr; })
