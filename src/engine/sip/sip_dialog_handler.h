// qtx::SipDialogHandler: the calls of other users (busy-lamp fields, call pick-up) through
// the dialog event package (RFC 4235). One subscription per watched peer, paced through the
// request queue and kept up by local retries for as long as the peer is watched; each
// dialog-info NOTIFY is folded into the peer's picture of its dialogs, and the application
// learns of dialogs that appear (slot 43), change (144) and go away (45). FindDialog gives the
// SIP call manager a dialog by its number, for a call that replaces it.
//
// Threads: Add and the removals run under the SIP call manager's mutex and take the
// handler's lock for the peer maps; NOTIFYs arrive on the SIP thread with the manager's
// mutex and the helper's lock held, and only they change a peer's dialogs. FindDialog is
// called with the manager's mutex held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/event.h"
#include "engine/sip/sip_client_sub_helper.h"
#include "sip/message/DialogContents.h"

namespace qtx {

class SipDialogHandler : public SipClientSubHelper {
 public:
  using EventSink = std::function<void(IEvent*)>;

  // One dialog of a peer: its number (the id that crosses the engine interface) and the
  // last dialog-info record of it.
  class Dialog {
   public:
    Dialog(uint64_t number, const sip::DialogContents::Dialog& info) : m_Number(number), m_Info(info) {}
    uint64_t GetId() const { return m_Number; }
    const sip::DialogContents::Dialog& GetInfo() const { return m_Info; }
    void SetInfo(const sip::DialogContents::Dialog& info) { m_Info = info; }

   private:
    uint64_t m_Number;
    sip::DialogContents::Dialog m_Info;
  };

  class Peer : public ClientSub {
   public:
    Peer(uint64_t userId, int64_t contactId, const sip::NameAddr& target, uint64_t expires,
         SipInversionInterfaces* owner);
    int64_t GetContactId() const { return m_ContactId; }
    uint64_t GetPeerId() const { return m_PeerId; }
    // The id the events carry: the contact id, else the peer id.
    qtx_id EventId() const;
    int GetDialog(uint64_t number, std::shared_ptr<Dialog>& dialog) const;

   private:
    friend class SipDialogHandler;
    int64_t m_ContactId;
    uint64_t m_PeerId;
    // entity URI text -> dialog "id" -> dialog
    std::map<sip::Data, std::map<sip::Data, std::shared_ptr<Dialog>>> m_Entities;
    // Every dialog the peer ever had, the finished ones in their last state.
    std::map<uint64_t, std::shared_ptr<Dialog>> m_ByNumber;
  };

  explicit SipDialogHandler(SipInversionInterfaces* owner);
  ~SipDialogHandler() override;

  // Tests: the application event queue replaced.
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // Watches target for the account (contact id -1: none). 0 with peerId; -2 unknown account
  // or a contact already watched.
  int Add(uint64_t userId, int64_t contactId, const sip::NameAddr& target, int64_t expires, uint64_t& peerId);
  int Remove(uint64_t peerId);
  int RemoveByContact(int64_t contactId);
  // Every peer of the account (-1: all).
  void RemoveUser(int64_t userId);
  bool HasContact(int64_t contactId);
  // The dialog of that number of any peer; 0, or -4 when none has it.
  int FindDialog(uint64_t number, std::shared_ptr<Dialog>& dialog);

  const sip::Data& GetEventType() const override;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) override;
  void OnRealRetry(const std::shared_ptr<ClientSub>& sub) override;
  void OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool normal) override;

 private:
  void ProcessUpdate(Peer& peer, const sip::DialogContents& body);
  void PostDialogStatus(const Dialog& dialog, qtx_id id);
  // Out of both maps; the caller holds m_MapLock.
  void Forget(const std::shared_ptr<Peer>& peer);

  std::mutex m_MapLock;
  std::map<uint64_t, std::shared_ptr<Peer>> m_Peers;     // by peer id
  std::map<int64_t, std::shared_ptr<Peer>> m_ByContact;  // only peers with a contact id
  EventSink m_Events;
};

}  // namespace qtx
