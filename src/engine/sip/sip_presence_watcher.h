// qtx::SipPresenceWatcher: who wants to see the account's presence, through the
// "presence.winfo" event package (RFC 3857, bodies of RFC 3858). One subscription per account
// that publishes its presence, to the account's own address of record; it keeps the watchers
// the server lists for that presence and raises CSubscriptionRequest (slot 51, subscription
// id -1: nothing to accept) when a watcher shows up pending or waiting, or turns pending.
// SUBSCRIBEs go out at once (no request queue); states and retries are the helper's.
//
// Threads: AddPresence, RemovePresence and RemoveAll run on host threads under the SIP call
// manager's mutex; the callbacks on the SIP thread with it held. Locks: the helper's before
// the watcher's; a record's watchers and version change only in OnRealUpdate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/event.h"
#include "engine/sip/sip_client_sub_helper.h"
#include "sip/base/Data.h"
#include "sip/message/Uri.h"

namespace qtx {

class SipPresenceWatcher : public SipClientSubHelper {
 public:
  // The account's watcher-info subscription, to its own address of record, and what its
  // documents said so far.
  class Presence : public OwnAddressSub {
   public:
    struct Watcher {
      sip::Uri uri;
      int32_t status = 0;  // 0 pending, 1 active, 2 waiting, 3 terminated
      int32_t event = 0;   // 0 subscribe .. 7 noresource, as the body parser numbers them
    };
    static constexpr uint64_t kExpires = 600;  // seconds

    Presence(uint64_t userId, SipInversionInterfaces* owner) : OwnAddressSub(userId, kExpires, owner) {}

    std::map<sip::Data, Watcher> watchers;  // by watcher id, byte order
    int32_t version = -1;                   // of the last document applied
  };
  using EventSink = std::function<void(IEvent*)>;

  explicit SipPresenceWatcher(SipInversionInterfaces* owner);
  ~SipPresenceWatcher() override;

  // Tests: the application event queue replaced.
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // Subscribes for the account. 0; -2 unknown account or already watched.
  int AddPresence(uint64_t userId);
  // Ends the account's subscription. 0; -2 not added.
  int RemovePresence(uint64_t userId);
  int RemoveAll();
  bool IsWatched(uint64_t userId);

  const sip::Data& GetEventType() const override;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) override;
  void OnRealRetry(const std::shared_ptr<ClientSub>& sub) override;
  void OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool normal) override;

 private:
  void RaiseRequest(const Presence& presence, const Presence::Watcher& watcher);

  std::mutex m_MapLock;
  std::map<uint64_t, std::shared_ptr<Presence>> m_Presences;  // by account id
  EventSink m_Events;
};

}  // namespace qtx
