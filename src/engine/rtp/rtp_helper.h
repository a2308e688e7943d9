// Adapters between the engine's socket addresses and the RTP library: transmission parameters
// around an existing socket, peer addresses (RTCP on port + 1), socket buffer sizes and the
// text form of a peer address. No state; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/net/socket_address.h"
#include "rtp/rtp_endpoint.h"
#include "rtp/udp_transmitter.h"

namespace qtx {

constexpr int kDefaultRtpSocketBuffer = 32768;

// IPv4 or IPv6 parameters with the socket serving RTP and RTCP; none for another family.
std::unique_ptr<rtp::TransmissionParams> CreateRTPTransmissionParams(const SocketAddress& address, int socket);
// Peer address with RTCP port = port + 1; none for a wildcard address, port 0 or another family.
std::optional<rtp::Endpoint> CreateRTPAddress(const SocketAddress& address);
void SetRTPReceiveBuffer(rtp::TransmissionParams* params, int size);
void SetRTPSendBuffer(rtp::TransmissionParams* params, int size);
int GetRTPAddressPort(const std::optional<rtp::Endpoint>& address);
void SetRTPAddressPort(std::optional<rtp::Endpoint>& address, int port);
// "<null>", "1.2.3.4:5004", "[::1]:5004" (the port left out when 0).
std::string RTPAddressToString(const std::optional<rtp::Endpoint>& address);

}  // namespace qtx
