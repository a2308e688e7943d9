// One SMS exchange over SIP MESSAGE (3GPP TS 24.341): a sent text, one MESSAGE with RP-DATA
// and SMS-SUBMIT per part, or one received SMS body (a text part, a status report, or the
// service centre's RP-ACK or RP-ERROR for a text we sent), reported to the host and, for a
// text or a status report, acknowledged with an RP-ACK MESSAGE of its own. Created and kept
// by the SMS manager (sms_manager.h); the pager results of its MESSAGEs reach it through the
// dialog set each one went out in. Host thread (SendSMS) and SIP thread, always under the
// SIP call manager's mutex; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>

#include "engine/sip/sms/sms_contents.h"
#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/message/NameAddr.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class SipUser;
class SmsManager;

class SmsHandler : public sip::ClientPagerMessageHandler {
 public:
  enum State : int32_t { kInit = 0, kError = 1, kSubmit = 2, kAcknowledging = 3 };

  explicit SmsHandler(SmsManager& owner);
  ~SmsHandler() override;
  SmsHandler(const SmsHandler&) = delete;
  SmsHandler& operator=(const SmsHandler&) = delete;

  // Splits the text and sends one MESSAGE per part. flags: 2 allows more than one part.
  // 0; -2 in another state than Init, for malformed UTF-8, for a text that needs more parts
  // than allowed (255, or 1 without flag 2) or when no MESSAGE could be made: nothing is
  // sent then.
  int SendSMS(const std::shared_ptr<SipUser>& user, const char* phoneNumber, uint32_t referenceId, const char* textUtf8,
              int32_t flags);
  // A received MESSAGE whose SMS body parsed; answers it 200 first. 0 when the body was
  // handled (its acknowledgement may still be under way: see IsDone), -2 for a type a phone
  // does not receive.
  int onMessageArrived(const std::shared_ptr<SipUser>& user, sip::ServerPagerMessageHandle h,
                       const sip::SipMessage& message, const SmsContents& body);

  void onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status) override;
  void onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status,
                 std::unique_ptr<sip::Contents> contents) override;

  uint64_t GetId() const { return m_Id; }
  uint64_t GetUserId() const { return m_UserId; }
  // Nothing more to wait for: the manager may drop the handler.
  bool IsDone() const { return m_Done; }
  // No later result of any of its MESSAGEs reaches the handler.
  void DetachDialogSet();

  static const char* GetStateName(int32_t state);
  friend std::ostream& operator<<(std::ostream& os, const SmsHandler& h);

 private:
  void Transition(State next);
  // A MESSAGE with the body to the target in a dialog set of its own that names this
  // handler; false when none could be made.
  bool Send(const std::shared_ptr<SipUser>& user, const sip::NameAddr& target, const SmsContents& body);
  // The RP-ACK of a received text or status report, to the sender's From URI.
  void Acknowledge(const std::shared_ptr<SipUser>& user, const sip::SipMessage& message, SmsContents::SmsType type,
                   int32_t referenceId);
  // Which handler sent the text a report answers: its id and reference, or kNoId and the
  // report's own reference.
  void ReportTarget(int32_t wireReference, uint64_t& handlerId, int32_t& reference, std::string& number) const;
  // Done: detached and handed to the manager for removal.
  void Finish();
  bool IsOurs(const sip::ClientPagerMessageHandle& h) const;

  SmsManager& m_Owner;
  State m_State = kInit;
  const uint64_t m_Id;        // from the engine-wide id counter; the host's message id
  uint64_t m_UserId;          // the account that sent or received
  uint32_t m_Reference = 0;   // the host's reference of a sent text
  size_t m_PartsWaiting = 0;  // sent parts without their final answer yet
  bool m_Done = false;
  std::set<uint64_t> m_Pagers;  // ids of the pager usages of our MESSAGEs still to answer
  // The dialog sets of our MESSAGEs hold a weak reference to this: once it goes (detach or
  // destruction), their results no longer reach the handler.
  std::shared_ptr<const int> m_LifeToken;
};

}  // namespace qtx
