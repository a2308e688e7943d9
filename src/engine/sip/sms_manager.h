// The SIP call manager's entry point for SMS over SIP: every sent text and every received
// SMS body goes to an SMS handler (sms_handler.h), which the manager keeps until its
// MESSAGEs are answered. It also holds what outlives one handler: the parts of received
// concatenated texts (SmsReassembly) and, for an hour after sending, which handler sent
// which (account, message reference), so that the service centre's RP-ACK, RP-ERROR and
// status reports name the text they answer. Everything runs under the SIP call manager's
// mutex: its operations on the host's threads and the SIP thread, the removals and the
// expiry as timer tasks that take that mutex first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/sip/sms/sms_reassembly.h"
#include "sip/dum/Handle.h"

namespace sip {
class DialogUsageManager;
class SipMessage;
}  // namespace sip

namespace qtx {

class IEvent;
class SipCallManager;
class SipUser;
class SmsHandler;

class SmsManager {
 public:
  using EventSink = std::function<void(IEvent*)>;
  using Clock = std::function<int64_t()>;  // milliseconds, steady
  // How long a record of a sent part is kept for the reports that answer it.
  static constexpr int64_t kSentRecordLifetimeMs = 3600 * 1000;

  SmsManager();
  virtual ~SmsManager();
  SmsManager(const SmsManager&) = delete;
  SmsManager& operator=(const SmsManager&) = delete;

  // The DUM the handlers send through and the SIP call manager whose mutex the timer tasks
  // take; once, from the SIP call manager's set-up.
  void Init(sip::DialogUsageManager* dum, SipCallManager* owner);
  static bool IsSmsMessage(const sip::SipMessage& message);

  // A new handler sends the text; its id in messageId. 0, or the handler's result (nothing
  // kept then).
  int SendSMS(const std::shared_ptr<SipUser>& user, const char* phoneNumber, uint32_t reference, const char* text,
              int32_t flags, uint64_t& messageId);
  // A MESSAGE of the SMS type for the account: answered 200 by its handler, 200 without a
  // body ("There is no sms contents"), 400 when the body does not parse.
  virtual void onMessageArrived(const std::shared_ptr<SipUser>& user, sip::ServerPagerMessageHandle h,
                                const sip::SipMessage& message);
  // The account goes: its handlers are detached and dropped, its partial texts and records
  // of sent parts forgotten.
  void RemoveUser(uint64_t userId);

  // ---- for the handlers ----
  sip::DialogUsageManager* GetDialogUsageManager() const { return m_Dum; }
  void Post(IEvent* event) { m_Events(event); }
  int64_t Now() const { return m_Clock(); }
  // Drops the handler in a timer task that takes the SIP call manager's mutex, so the
  // handler never goes while its own callback runs.
  void ScheduleRemoval(const SmsHandler& handler);
  // One sent part under (account, RP-MR): the handler, the part's full reference and the
  // number it went to.
  struct SentPart {
    uint64_t handlerId = 0;
    int32_t reference = 0;
    std::string number;
    int64_t sentMs = 0;
  };
  void RecordSent(uint64_t userId, int32_t reference, SentPart part);
  // The record of the part whose RP-MR (or, for a status report, TP-MR) is wireReference.
  bool FindSent(uint64_t userId, int32_t wireReference, SentPart& part);
  SmsReassembly::Result AddPart(const SmsReassembly::Key& key, uint32_t number, const std::string& text);

  // ---- tests and diagnostics (under the SIP call manager's mutex) ----
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }
  void SetClock(Clock clock) { m_Clock = std::move(clock); }
  size_t HandlerCount() const { return m_Handlers.size(); }
  size_t PendingTexts() const { return m_Parts.Pending(); }

 private:
  void RemoveHandler(uint64_t id);
  // Forgets what is an hour old; schedules the next run while anything is held.
  void Expire();
  void ScheduleExpiry();

  sip::DialogUsageManager* m_Dum = nullptr;  // the SIP call manager's
  SipCallManager* m_Owner = nullptr;
  std::weak_ptr<void> m_Liveness;  // the SIP call manager's, for the timer tasks
  uint64_t m_TimerOwnerId = 0;     // owner of the expiry task
  bool m_ExpiryScheduled = false;
  EventSink m_Events;
  Clock m_Clock;
  // Live handlers by id: sent texts until every part is answered, received bodies until
  // their acknowledgement is answered.
  std::unordered_map<uint64_t, std::shared_ptr<SmsHandler>> m_Handlers;
  SmsReassembly m_Parts;
  std::map<std::pair<uint64_t, uint32_t>, SentPart> m_Sent;  // by (account, reference & 0xFF)
};

}  // namespace qtx
