// qtx::SipMwiHandler: the account's own voice mailbox through the "message-summary" event
// package (RFC 3842). One subscription per account that asks for it, always to the account's
// own address of record; every message-summary body of it, and of an unsolicited NOTIFY from
// the account's server, becomes CMessagesWaiting (slot 5) while the account is monitored.
// SUBSCRIBEs go out at once (no request queue); states and retries are the helper's.
//
// Threads: Add and Remove run on host threads under the SIP call manager's mutex; the
// callbacks and ParseMwiSendEvent on the SIP thread with it held. The handler's lock guards
// the map and comes after the helper's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/event.h"
#include "engine/sip/sip_client_sub_helper.h"
#include "sip/message/MessageWaitingContents.h"

namespace qtx {

class SipMwiHandler : public SipClientSubHelper {
 public:
  // The subscription of one account, to its own address of record.
  class Mailbox : public OwnAddressSub {
   public:
    using OwnAddressSub::OwnAddressSub;
  };
  using EventSink = std::function<void(IEvent*)>;

  explicit SipMwiHandler(SipInversionInterfaces* owner);
  ~SipMwiHandler() override;

  // Tests: the application event queue replaced.
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // Subscribes for the account (once it registered when its outbound proxy is not chosen
  // yet). 0; -2 no DUM, unknown account or already subscribed.
  int Add(uint64_t userId, int64_t expires);
  // The account's mailbox asked for again with the expiry its subscription runs with: one
  // that holds is refreshed (naming the account's Contact as it is now), one on its way
  // (sent, queued or waiting to retry) goes on. False when there is none to keep (none, ending,
  // idle, another expiry): the caller starts anew.
  bool Keep(uint64_t userId, int64_t expires);
  // The account registered: a subscription that waited for its outbound proxy goes out.
  void StartWaiting(uint64_t userId);
  // Ends the account's subscription. 0; -2 not monitored.
  int Remove(uint64_t userId);
  void RemoveAll();
  bool IsMonitored(uint64_t userId);
  // One body to CMessagesWaiting, posted only while the account is monitored.
  void ParseMwiSendEvent(uint64_t userId, const sip::MessageWaitingContents& body);

  const sip::Data& GetEventType() const override;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) override;
  void OnRealRetry(const std::shared_ptr<ClientSub>& sub) override;
  void OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool normal) override;

 private:
  bool m_HasDum = false;
  std::mutex m_MapLock;
  std::map<uint64_t, std::shared_ptr<Mailbox>> m_Mailboxes;
  EventSink m_Events;
};

}  // namespace qtx
