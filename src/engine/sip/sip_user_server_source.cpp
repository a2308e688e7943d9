// SipUser::IsServerSource (sip_user.h): the sender check of requests only the account's own
// server may make (forwarding updates, forced busy, "talk", message summaries).
#include <exception>

#include "engine/net/network_helper.h"
#include "engine/sip/sip_user.h"
#include "sip/message/Uri.h"

namespace qtx {
namespace {

// A selected outbound proxy names the source when its host is that address literally and its
// port is that port (a proxy URI without port: the SIP defaults). A proxy known only by name
// cannot be matched without resolving it again, and is not taken as the source.
bool ProxyIsSource(const sip::Data& proxy, const SocketAddress& source) {
  try {
    const bool hasScheme = proxy.prefix("sip:") || proxy.prefix("sips:");
    sip::Uri uri(hasScheme ? proxy : "sip:" + proxy);
    SocketAddress address;
    if (!NetworkHelper::ParseAddress(uri.host(), address, true)) return false;
    if (!NetworkHelper::SameAddress(address, source)) return false;
    const int port = NetworkHelper::GetPort(source);
    if (uri.port() > 0) return uri.port() == port;
    return port == 5060 || port == 5061;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool SipUser::IsServerSource(const sip::Tuple& source) {
  const sip::Tuple& flow = m_RegistrationFlow;
  if (!flow.empty()) {
    // A connection-oriented flow is the same connection whatever port the tuple shows.
    if (source.flowKey() != 0 && source.flowKey() == flow.flowKey()) return true;
    if (source == flow) return true;
  }
  const SocketAddress from = NetworkHelper::FromTuple(source);
  const SocketAddress server = GetResolvedServer();
  if (!NetworkHelper::IsAnyAddress(server) && NetworkHelper::SameAddress(server, from) &&
      NetworkHelper::GetPort(server) == NetworkHelper::GetPort(from)) {
    return true;
  }
  for (const sip::Data& proxy : GetProxyManager().GetSelected()) {
    if (ProxyIsSource(proxy, from)) return true;
  }
  return false;
}

}  // namespace qtx
