// CUser: an account's registration handler, the account's end of its engine user. The glue
// hands it the engine's reports for that user (registration progress and results, retries,
// presence-subscription requests, voicemail notices, server forwarding, publication
// results); it turns them into the account's registration state, error record and voicemail
// counters and announces every state change through the phone's account events. It decides
// nothing about when to register. Application thread only.
#pragma once

#include <cstdint>

#include "app/framework/RefCount.h"
#include "app/glue/HandlerInterfaces.h"

class CAccount;
class IAccountPhone;

class CUser : public CPhoneAwareClass, public XWrapperImp::IUserHandler {
 public:
  // account owns the handler and outlives it (no reference is taken).
  CUser(CPhone* phone, CAccount* account) : CPhoneAwareClass(phone), account_(account) {}
  ~CUser() override = default;
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;

  void OnRegistered(const char* uri, int32_t, int32_t) override;
  void OnUnregistered() override;
  void OnRegistrationRetrying(int32_t registering, int32_t seconds) override;
  void OnRegistrationFailed(int32_t registering, int32_t code) override;
  // kind: 0 an ordinary start, 2 a network change, 3 an rport correction, 4 a local retry,
  // 5 a restart while a request was in progress; 1 and above 5 are ignored.
  void OnRegistrationStarting(int32_t registering, int32_t kind) override;
  // Made whatever the account's state.
  void OnIncomingCall(XWrapperImp::ICallControl* call, const char* remoteName, const char* remoteUser,
                      const char* remoteHost, const char* calledUser, int32_t answerAfter) override;
  void OnMessageReceived(const char* sender, const char* recipient, const char* contentType, int32_t length,
                         const uint8_t* data) override;
  // A contact of the account watching the user's presence: its subscription takes the control.
  void OnSubscriptionRequest(XWrapperImp::ISubsControl* subscription, const char* first, const char* watcher,
                             const char* host) override;
  void OnSubscriptionTerminated(XWrapperImp::ISubsControl* subscription, const char* reason) override;
  void OnMessagesWaiting(bool waiting, int32_t newCount, int32_t oldCount, int32_t newUrgent, int32_t oldUrgent,
                         const char* messageAccount) override;
  void OnServerForwarding(int32_t, const char* target, int32_t) override;
  void Reserved14() override {}
  void Reserved15() override {}
  // The header dump is on for every SIP account; nothing reads the headers.
  void OnSipHeaders(const qtx_sip_header*) override {}
  void OnPublicationSucceeded() override { WithdrawLatePublication(); }
  void OnPublicationRetrying() override {}
  void OnPublicationFailed() override { WithdrawLatePublication(); }
  // An SMS to the account: shown as an incoming SMS of the sender's contacts.
  void OnSmsReceived(int32_t, const char* sender, const char* text) override;

 private:
  // A publication that finished after the account was unregistered is withdrawn.
  void WithdrawLatePublication();
  IAccountPhone* Phone() const;
  // The protocol name, ":" and the text after it, ending the registration log lines.
  std::u16string Suffix(const std::u16string& tail) const;

  CAccount* account_;  // not owned
};
