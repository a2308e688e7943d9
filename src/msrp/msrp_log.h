// Logging of the MSRP library: every line goes through the SIP stack's logger under the
// library's own subsystem "MSRP:STACK", so its level can be set apart from the SIP stack's.
// Any thread.
#pragma once

#include "sip/base/Log.h"

namespace msrp {

// The library's subsystem; built on first use so that loggers running during static
// initialisation of other files find it alive.
sip::Subsystem& MsrpLog();

}  // namespace msrp

#define MSRP_LOG(level, stream_expr) SIP_LOG(level, ::msrp::MsrpLog(), stream_expr)
#define MSRP_STACK_LOG(e) MSRP_LOG(::sip::Log::Stack, e)
#define MSRP_DEBUG_LOG(e) MSRP_LOG(::sip::Log::Debug, e)
#define MSRP_INFO_LOG(e) MSRP_LOG(::sip::Log::Info, e)
#define MSRP_WARNING_LOG(e) MSRP_LOG(::sip::Log::Warning, e)
#define MSRP_ERR_LOG(e) MSRP_LOG(::sip::Log::Err, e)
