// The SDP an MSRP call writes for its own side: the session lines and the one "message"
// medium (RFC 4975 section 8.1) shared by the call's offer (msrp_call_session.cpp) and its
// answer (msrp_call_media.cpp). Plain functions over values the call hands in; any thread.
#pragma once

#include <cstdint>

#include "engine/msrp/msrp_accept_type_config.h"
#include "engine/msrp/msrp_file_medium.h"
#include "engine/net/socket_address.h"
#include "sip/base/Data.h"
#include "sip/message/SdpContents.h"

namespace qtx::msrpsdp {

// The media protocol of an MSRP medium; peers' protocols are compared with it exactly.
const char* ProtocolToken(bool tls);

// IP4 for an IPv4 local address, IP6 otherwise.
sip::SdpContents::AddrType AddressType(const SocketAddress& local);

// v=0, o=, s=, c= and t=0 0; the origin and connection lines carry `address`.
void FillSession(sip::SdpContents::Session& session, const sip::Data& originUser, uint64_t sessionId,
                 uint64_t version, const sip::Data& sessionName, const SocketAddress& local,
                 const sip::Data& address);

// What the call's own medium is made of.
struct LocalMedium {
  uint16_t port = 0;
  bool tls = false;
  sip::Data path;                                  // a=path
  const MsrpAcceptTypeConfig* acceptTypes = nullptr;
  int32_t flags = 0;                               // the chat-session flags for the accept types
  int32_t maxSize = 0;                             // a=max-size only when positive
  const MsrpFileMedium* file = nullptr;            // the RFC 5547 attributes; null for none
  bool asOfferer = true;                           // how the file direction is written
};

// m=message <port> <protocol> * with a=path, the accept types, a=max-size and the file
// attributes, in that order.
sip::SdpContents::Session::Medium BuildLocalMedium(const LocalMedium& spec);

}  // namespace qtx::msrpsdp
