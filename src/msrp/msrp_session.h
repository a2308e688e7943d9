// One MSRP session (RFC 4975, relays by RFC 4976): its local URL and To-Path, the resolution
// of the next hop, the connection it sends on, outgoing messages cut into SEND chunks,
// responses and REPORTs matched to what they answer, and the AUTH exchange with a relay.
// Created, fed and driven by the stack (msrp_stack.h) with the stack's recursive mutex held;
// it has no thread and no timer of its own.
#pragma once

#include "msrp/msrp_handlers.h"
#include "msrp/msrp_url.h"
#include "sip/base/Data.h"
#include "sip/base/Mutex.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace msrp {

class CMsrpMessage;
class ConnectionManager;
class PathHeader;

// A path header's whole value: its first URL, then the further URLs after one blank.
sip::Data PathText(const PathHeader& path);

class CMsrpSession : public CDnsResolverCallback {
 public:
  // Everything sent of one message is tracked here until its REPORT (or, for short
  // messages, the response to its single chunk) arrives.
  struct OutgoingRecord {
    std::uint32_t number = 0;
    sip::Data contentType;
    std::uint64_t nextByte = 0;  // 1-based; 0 or all-ones mean from the start
    std::uint64_t lastByte = 0;  // all-ones: up to the end
    std::uint64_t totalSize = 0;
    sip::Data messageId;         // empty until the first chunk is built
    int state = 0;               // kMoreToSend or kAllSent
    MsrpMessageHandler* handler = nullptr;  // not owned
  };
  static constexpr int kMoreToSend = 0;
  static constexpr int kAllSent = 1;
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

  // `stackMutex` is the stack's mutex, taken by resolver answers that arrive on another
  // thread; null when the caller serialises those answers itself.
  CMsrpSession(const sip::Data& localUrlText, const sip::Data& toPathText, const CSessionInfo& info,
               ConnectionManager* connectionManager, CDnsResolverInterface* resolver, bool active,
               std::shared_ptr<sip::RecursiveMutex> stackMutex = {});
  ~CMsrpSession() override;
  CMsrpSession(const CMsrpSession&) = delete;
  CMsrpSession& operator=(const CMsrpSession&) = delete;

  // Resolver answers (the CDnsResolverCallback face).
  void OnResolved(const sip::Data& address) override;
  void OnResolveFailed() override;

  void SetToPath(const sip::Data& pathText, bool pathReady);
  void SendEmptyMessage();
  void QueueMessage(const sip::Data& contentType, std::uint32_t number, std::uint64_t totalSize,
                    std::uint64_t firstByte, std::uint64_t lastByte, MsrpMessageHandler* handler);
  void SendReport(const sip::Data& messageId, int status, std::uint64_t first, std::uint64_t last,
                  std::uint64_t total);
  void SendResponse(const sip::Data& transactionId, int status);
  void SendNickname(const sip::Data& nickname);
  void ReceiveMessage(const std::shared_ptr<CMsrpMessage>& message);
  // One sending step: at most one chunk.
  void Process();
  // What Process would do now: kWorkNow when it sends, finishes or fails something;
  // kWorkRetry when the next chunk's source gave no bytes last time (asked again later);
  // kNoWork when it waits for something that wakes the loop by itself (a resolver answer,
  // a writable connection, a new message).
  static constexpr int kNoWork = 0;
  static constexpr int kWorkNow = 1;
  static constexpr int kWorkRetry = 2;
  int PendingWork() const;
  // Called after work is queued from outside the stack's loop (a resolver answer on its
  // thread): the loop's owner wakes its select. Set by the stack.
  void SetWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }

  // Tells the application about a local failure (state 7, 9 or 10) with a response that is
  // never sent.
  void ReportError(int state);

  const sip::Data& LocalUrlText() const { return localUrlText_; }
  const MsrpUrl& LocalUrl() const { return localUrl_; }
  const sip::Data& SessionId() const;
  const sip::Data& ToPathText() const { return toPathText_; }
  bool PathReady() const { return pathReady_; }
  bool PeerKnown() const { return !peer_.empty(); }
  void SetHandler(CMsrpHandler* handler) { info_.handler = handler; }
  void SetResolver(CDnsResolverInterface* resolver) { resolver_ = resolver; }
  const CSessionInfo& Info() const { return info_; }

  // 24 letters and digits ending in "pp": MD5 over a process-wide counter, `host` and 32
  // random bytes, in URL-safe base64 with the three non-alphanumerics replaced.
  static sip::Data NewId(const sip::Data& host, std::size_t length = 32);

 private:
  class ResolveRelay;
  struct Liveness;

  sip::Data NewId() const { return NewId(info_.host); }
  std::shared_ptr<CMsrpMessage> NewRequest(const sip::Data& transactionId, int method) const;
  void Resolve(const sip::Data& host);
  bool SendOnConnection(const std::shared_ptr<CMsrpMessage>& message);
  bool SendNextChunk(std::map<std::uint32_t, OutgoingRecord>& records, bool& found);
  void BuildChunk(OutgoingRecord& record);
  void ReceiveSend(const std::shared_ptr<CMsrpMessage>& message);
  void ReceiveReport(const CMsrpMessage& report);
  void ReceiveResponse(const CMsrpMessage& response);
  void ReceiveRelayResponse(const CMsrpMessage& response);
  void QueueAuth(const CMsrpMessage* challenge);
  bool CheckAuthenticationInfo(const CMsrpMessage& ok) const;
  void ToHandlerResponse(const CMsrpMessage& message) const;

  sip::Data localUrlText_;
  MsrpUrl localUrl_;       // session-id part = session id = key of the connection
  sip::Data toPathText_;   // blank-separated URLs, the first is the next hop
  sip::Data peer_;         // non-empty once the peer can be reached
  // Requests waiting for their response, and responses and REPORTs waiting to be written.
  std::map<sip::Data, std::shared_ptr<CMsrpMessage>> pending_;
  std::map<sip::Data, std::uint32_t> numberByMessageId_;
  std::map<sip::Data, std::uint32_t> numberByTransaction_;  // SEND chunks in flight
  std::map<std::uint32_t, OutgoingRecord> shortMessages_;  // total size <= threshold
  std::map<std::uint32_t, OutgoingRecord> longMessages_;
  CSessionInfo info_;
  ConnectionManager* connectionManager_;  // not owned
  CDnsResolverInterface* resolver_;       // not owned
  bool pathReady_ = false;
  bool sourceStalled_ = false;  // the last chunk's source gave no bytes
  std::function<void()> wakeUp_;
  std::shared_ptr<sip::RecursiveMutex> stackMutex_;
  // Shared with resolver answers in flight, so that one arriving after the session is gone
  // finds it gone instead of calling a freed object.
  std::shared_ptr<Liveness> liveness_;
};

}  // namespace msrp
