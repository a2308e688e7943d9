// The callback interfaces through which the MSRP library reaches the application (message
// and response delivery, chunk data for outgoing messages, direct body chunks of incoming
// ones, DNS resolution) and the settings record a session is created from.
// Implemented by the engine's MSRP manager and MSRP calls; called by the stack, its sessions
// and the collectors with the stack's recursive mutex held (DNS answers may arrive on the
// resolver's thread, which takes that mutex itself).
#pragma once

#include "msrp/msrp_url.h"
#include "sip/base/Data.h"

#include <cstdint>

namespace msrp {

class CMsrpMessage;

// Receives what a session delivers: requests and parts of messages (OnMessage), and
// responses, REPORTs without a waiting record, relay answers and error reports (OnResponse).
class CMsrpHandler {
 public:
  virtual ~CMsrpHandler() = default;
  virtual void OnMessage(const CMsrpMessage& message) = 0;
  virtual void OnResponse(const CMsrpMessage& message) = 0;
};

// The source of one outgoing message's bytes and the sink of its outcome.
class MsrpMessageHandler {
 public:
  // Results of GetData: more data follows, this is the end; any other value aborts.
  static constexpr int kMoreData = 0;
  static constexpr int kLastData = 1;

  virtual ~MsrpMessageHandler() = default;
  // Fills `bytes` with bytes first..last (1-based, inclusive) of the message. Returning no
  // bytes means none are ready yet: the session asks again on a later pass.
  virtual int GetData(sip::Data& bytes, std::uint64_t first, std::uint64_t last) = 0;
  // The response to a chunk or the REPORT for the message, with its status.
  virtual void OnResponse(const CMsrpMessage& message, int statusCode, const sip::Data& statusText) = 0;
};

// Set on an incoming message to take its further body pieces as plain byte runs instead of
// message objects (large file bodies). `last` is true for the piece closed by flag '$'.
class MsrpDirectChunkHandler {
 public:
  virtual ~MsrpDirectChunkHandler() = default;
  virtual void OnChunk(const CMsrpMessage& message, const sip::Data& bytes, bool last) = 0;
};

// Answers one Resolve: exactly one of the two, possibly on the resolver's own thread.
class CDnsResolverCallback {
 public:
  virtual void OnResolved(const sip::Data& address) = 0;
  virtual void OnResolveFailed() = 0;
  virtual ~CDnsResolverCallback() = default;
};

// Finds the address of a session's next hop; answers later on the callback.
class CDnsResolverInterface {
 public:
  virtual void Resolve(const sip::Data& host, const sip::Data& scheme, const sip::Data& transport,
                       CDnsResolverCallback* callback) = 0;

 protected:
  virtual ~CDnsResolverInterface() = default;
};

// What the application fills to create a session; copied into the session.
class CSessionInfo {
 public:
  virtual ~CSessionInfo() = default;

  sip::Data host;                // local address text, also the prefix of generated ids
  sip::Data port;                // listening port of the chosen transport, in decimal
  sip::Data userName;            // relay credentials
  sip::Data password;
  sip::Data transportParameter;  // URL transport parameter ("tcp" for plain and TLS)
  sip::Data scheme;              // "msrp" or "msrps"
  MsrpUrl relayUrl;              // empty when no relay is used
  CMsrpHandler* handler = nullptr;  // not owned
  sip::Data transportName;       // "TCP" or "TLS": picks the transport
};

}  // namespace msrp
