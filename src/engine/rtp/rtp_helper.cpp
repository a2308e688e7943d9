// Socket-address adapters for the RTP library.
#include "engine/rtp/rtp_helper.h"

#include <sys/socket.h>

#include "engine/net/stun_port_answers.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";

void SetBuffer(rtp::TransmissionParams* params, int size, bool receive) {
  if (params == nullptr) return;
  if (size == -1) size = kDefaultRtpSocketBuffer;
  if (receive)
    params->rtpReceiveBuffer = size;
  else
    params->rtpSendBuffer = size;
  if (params->socket < 0) return;
  if (::setsockopt(params->socket, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &size, sizeof size) != 0) {
    if (receive)
      QTX_LOG(kCategory, utils::logger::kError, "SetRTPReceiveBuffer: Failed to set receive RTP socket buffer size!");
    else
      QTX_LOG(kCategory, utils::logger::kError, "SetRTPSendBuffer: Failed to set send RTP socket buffer size!");
  }
}
}  // namespace

std::unique_ptr<rtp::TransmissionParams> CreateRTPTransmissionParams(const SocketAddress& address, int socket) {
  if (!address.isV4() && !address.isV6()) return nullptr;
  auto p = std::make_unique<rtp::TransmissionParams>();
  const auto ep = rtp::Endpoint::FromSockaddr(&address.sa, address.length());
  if (!ep) return nullptr;
  p->family = ep->family;
  p->bindAddress = *ep;
  p->socket = socket;
  // A held call's keep-alive, or any port entry, waits for its answer on this very socket.
  p->stunAnswers = [socket](const uint8_t* data, size_t length) {
    return StunPortAnswers::Instance().Offer(socket, data, length);
  };
  return p;
}

std::optional<rtp::Endpoint> CreateRTPAddress(const SocketAddress& address) {
  if (!address.isV4() && !address.isV6()) return std::nullopt;
  auto ep = rtp::Endpoint::FromSockaddr(&address.sa, address.length());
  if (!ep || ep->IsWildcard() || ep->rtpPort == 0) return std::nullopt;
  return ep;
}

void SetRTPReceiveBuffer(rtp::TransmissionParams* params, int size) { SetBuffer(params, size, true); }
void SetRTPSendBuffer(rtp::TransmissionParams* params, int size) { SetBuffer(params, size, false); }

int GetRTPAddressPort(const std::optional<rtp::Endpoint>& address) { return address ? address->rtpPort : 0; }

void SetRTPAddressPort(std::optional<rtp::Endpoint>& address, int port) {
  if (address) *address = address->WithPort(static_cast<uint16_t>(port));
}

std::string RTPAddressToString(const std::optional<rtp::Endpoint>& address) {
  return address ? address->ToString() : std::string("<null>");
}

}  // namespace qtx
