// Entry point of the MSRP library: the sessions by id, the transports and connections (through
// the connection manager) and the messages the connections have received. Driven from the
// SIP call manager's select loop (BuildFdSet before select, Process after it); the
// application's calls may come from any thread. One recursive mutex serialises everything,
// including the resolver's answers to the sessions, and is held across every handler
// callback, so a handler may call back into the stack on the same thread.
#pragma once

#include "msrp/msrp_handlers.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"
#include "sip/base/Mutex.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace msrp {

class CMsrpMessage;
class CMsrpSession;
class CTcpTransport;
class ConnectionManager;

class CMsrpStack {
 public:
  // Sets the process-wide ReceiveLimit and SendLimit. Handler and resolver are not owned.
  CMsrpStack(CMsrpHandler* handler, CDnsResolverInterface* resolver, std::uint32_t receiveLimit,
             std::uint32_t sendLimit);
  virtual ~CMsrpStack();
  CMsrpStack(const CMsrpStack&) = delete;
  CMsrpStack& operator=(const CMsrpStack&) = delete;

  // The session operations return 0, or -1 when no session has the id.
  sip::Data CreateSession(const CSessionInfo& info);
  sip::Data CreateActiveSession(const sip::Data& toPath, const CSessionInfo& info);
  int SendMessage(const sip::Data& sessionId, const sip::Data& contentType, std::uint64_t totalSize,
                  std::uint64_t firstByte, std::uint64_t lastByte, MsrpMessageHandler* handler);
  int SendReportFor(const CMsrpMessage& message, int status, bool partial);
  int SendReport(const sip::Data& sessionId, const sip::Data& messageId, int status, std::uint64_t first,
                 std::uint64_t last, std::uint64_t total);
  int SendResponse(const CMsrpMessage& message, int status);
  int SetSessionHandler(const sip::Data& sessionId, CMsrpHandler* handler);
  int SendNickname(const sip::Data& sessionId, const sip::Data& nickname);
  int UpdateToPath(const sip::Data& sessionId, const sip::Data& toPath);
  int DeleteSession(const sip::Data& sessionId);

  void AddTransport(const std::shared_ptr<CTcpTransport>& transport);
  void SetDnsResolver(CDnsResolverInterface* resolver);
  void SetHandler(CMsrpHandler* handler);

  void BuildFdSet(sip::FdSet& fdset);
  void Process(sip::FdSet& fdset);
  bool HasSessions() const;
  // How long the owner's select may sleep before Process has work (ms): 0 for queued work,
  // kRetryMs while a chunk's source has no bytes yet, the connections' next timed step, or
  // kNothingDue. Work that arrives on sockets wakes the select by itself; work queued by
  // the operations above or by a resolver answer calls the wake-up.
  static constexpr std::uint64_t kRetryMs = 100;
  static constexpr std::uint64_t kNothingDue = UINT64_MAX;
  std::uint64_t NextDueMs() const;
  // Wakes the owner's select (any thread; must stay callable while the stack lives).
  void SetWakeUp(std::function<void()> wakeUp);

  // The mutex resolver answers take before they reach a session.
  sip::RecursiveMutex& GetMutex() { return *mutex_; }

 private:
  std::shared_ptr<CMsrpSession> FindSession(const sip::Data& sessionId) const;
  template <class F>
  int WithSession(const sip::Data& sessionId, F&& f);
  std::shared_ptr<CMsrpSession> SessionOf(const CMsrpMessage& message) const;
  sip::Data AddSession(const sip::Data& toPath, const CSessionInfo& info, bool active);
  void HandleInbound(const std::shared_ptr<CMsrpMessage>& message);
  void Wake() const {
    if (wakeUp_) wakeUp_();
  }

  std::map<sip::Data, std::shared_ptr<CMsrpSession>> sessions_;
  std::list<std::shared_ptr<CMsrpMessage>> inbound_;  // filled by the collectors, oldest first
  CMsrpHandler* handler_;                             // not owned: gets what no session takes
  CDnsResolverInterface* resolver_;                   // not owned: given to every session
  std::unique_ptr<ConnectionManager> connections_;
  // Shared with the sessions' resolver answers in flight, which may outlive the stack.
  std::shared_ptr<sip::RecursiveMutex> mutex_;
  std::function<void()> wakeUp_;
};

}  // namespace msrp
