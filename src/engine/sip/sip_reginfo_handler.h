// qtx::SipRegInfoHandler: "reg" event package subscriptions (RFC 3680). Two uses, told apart
// by the contact value: an account's own address of record (contact -1, keyed by the
// account's id), whose only job is to notice that the registrar ended this client's own
// binding (its Contact's "rinstance"), reported to the error handler; and a watched contact
// (keyed by the contact id), each binding of which becomes CContactRegStatus (slot 103),
// online or offline, with a registration id of its own. SUBSCRIBEs go out at once (no request
// queue); states and retries are the helper's.
//
// Threads: Add, Remove and RemoveAll run under the SIP call manager's mutex; the callbacks on
// the SIP thread with it held. The map and the records are guarded by the helper's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/core/event.h"
#include "engine/sip/sip_client_sub_helper.h"
#include "sip/message/RegInfoContents.h"

namespace qtx {

class SipUser;

class SipRegInfoHandler : public SipClientSubHelper {
 public:
  static constexpr int64_t kOwnRegistration = -1;  // the contact value of an account's own subscription
  using ErrorHandler = std::function<void(const std::shared_ptr<SipUser>&)>;
  using EventSink = std::function<void(IEvent*)>;

  // One subscription with what its documents said so far.
  class RegInfo : public ClientSub {
   public:
    RegInfo(const std::shared_ptr<SipUser>& user, int64_t contact, const sip::NameAddr& target,
            uint64_t subscriptionTime, SipInversionInterfaces* owner);
    ~RegInfo() override;
    int64_t GetContact() const { return m_Contact; }
    // Applies one document; false when it is out of sequence or empty (a refresh is due).
    // Bindings of the account's own that ended are collected in ownEnded.
    bool Update(const sip::RegInfoContents& document, const EventSink& events, bool& ownEnded);

   private:
    void HandleRemoved(bool active, const sip::Data& id, int64_t registrationId,
                       const sip::RegInfoContents::Contact* contact, const EventSink& events, bool& ownEnded);
    void HandleUpdated(bool active, const sip::Data& id, int64_t registrationId,
                       const sip::RegInfoContents::Contact& contact, const EventSink& events);

    std::weak_ptr<SipUser> m_User;  // read only to compare an ended binding with its rinstance
    int64_t m_Contact;
    std::map<sip::Data, int64_t> m_Known;       // contact "id" -> registration id
    uint64_t m_Version = 0;                     // of the last document applied
    sip::RegInfoContents::Registration m_Last;  // the bindings as the documents left them
  };

  explicit SipRegInfoHandler(SipInversionInterfaces* owner);
  ~SipRegInfoHandler() override;

  // Tests: the application event queue replaced.
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }
  void SetErrorHandler(ErrorHandler handler);

  // Subscribes to target for the account (contact -1: its own registration). 0; -2 when the
  // key is taken.
  int Add(const std::shared_ptr<SipUser>& user, int64_t contact, const sip::NameAddr& target, int64_t subscriptionTime);
  // Ends the subscription kept under mapId (an account id or a contact id). 0; -2 unknown.
  int Remove(int64_t mapId);
  // Every subscription of the account (-1: all of them).
  void RemoveAll(int64_t userId);
  bool Has(int64_t mapId);

  const sip::Data& GetEventType() const override;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) override;
  void OnRealRetry(const std::shared_ptr<ClientSub>& sub) override;
  void OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool normal) override;

 private:
  std::map<int64_t, std::shared_ptr<RegInfo>> m_Subscriptions;
  ErrorHandler m_ErrorHandler;
  EventSink m_Events;
};

}  // namespace qtx
