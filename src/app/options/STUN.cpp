// The STUN discovery handler's log line.
#include "app/options/STUN.h"

#include "app/framework/AppLog.h"

const char16_t* CSTUN::NetworkTypeText(uint32_t networkType) {
  switch (networkType) {
    case 0: return u"Blocked (STUN server could be down)";
    case 1: return u"Symmetric firewall";
    case 2: return u"Open";
    case 3: return u"Full Cone NAT";
    case 4: return u"Symmetric NAT";
    case 5: return u"Port restricted NAT";
    case 6: return u"Restricted cone NAT";
    case 255: return u"STUN server in not working properly";
    default: return u"UNKNOWN";
  }
}

void CSTUN::OnNetworkDiscovered(int32_t networkType) {
  const auto type = static_cast<uint32_t>(networkType);
  LogApp(__FILE__, __LINE__, eLogLevelInfo,
         Concat(u"Network discovered for STUN = ", host_, u"; ", NetworkTypeText(type), u" (result = ", type, u")"));
}
