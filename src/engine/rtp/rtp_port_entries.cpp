// The RTP port range entry (rtp_port_entries.h).
#include "engine/rtp/rtp_port_entries.h"

#include "engine/core/result_codes.h"
#include "engine/rtp/rtp_port_manager.h"

namespace {
constexpr int kRtpPortCount = 128;
}

extern "C" qtx_result qtxSetRtpPortBase(unsigned portBase) {
  // A base beyond the port numbers would turn negative as an int; the manager treats every
  // base outside 0..65535 as "system chooses".
  const int base = portBase > 65535u ? 0 : static_cast<int>(portBase);
  qtx::RtpPortManager::GetInstance().ChangePortBase(base, kRtpPortCount);
  return qtx::kApiSuccess;
}
