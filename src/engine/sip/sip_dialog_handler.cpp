// The dialog event package client (sip_dialog_handler.h).
#include "engine/sip/sip_dialog_handler.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/peer_dialog_events.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

using Info = sip::DialogContents::Dialog;

// A participant's name: its identity's display name, else the identity's user, else the
// identity as text; empty without an identity.
std::string NameOf(const sip::DialogContents::Participant* participant) {
  const sip::NameAddr* identity = participant != nullptr ? participant->getIdentity() : nullptr;
  if (identity == nullptr) return {};
  if (!identity->displayName().empty()) return identity->displayName().c_str();
  if (!identity->uri().user().empty()) return identity->uri().user().c_str();
  return identity->uri().toString().c_str();
}

std::string UserOf(const sip::DialogContents::Participant* participant) {
  const sip::NameAddr* identity = participant != nullptr ? participant->getIdentity() : nullptr;
  return identity != nullptr ? identity->uri().user().c_str() : std::string();
}

// A dialog another call can replace: both tags known and a remote party with a user.
bool CanTakeOver(const Info& info) {
  const sip::NameAddr* remote =
      info.getRemoteParticipant() != nullptr ? info.getRemoteParticipant()->getIdentity() : nullptr;
  return !info.getLocalTag().empty() && !info.getRemoteTag().empty() && remote != nullptr &&
         !remote->uri().user().empty();
}

}  // namespace

SipDialogHandler::Peer::Peer(uint64_t userId, int64_t contactId, const sip::NameAddr& target, uint64_t expires,
                             SipInversionInterfaces* owner)
    : ClientSub(userId, target, expires, owner), m_ContactId(contactId),
      m_PeerId(utils::GetObjectIdCounter().NextId()) {}

qtx_id SipDialogHandler::Peer::EventId() const {
  return m_ContactId != -1 ? static_cast<qtx_id>(m_ContactId) : static_cast<qtx_id>(m_PeerId);
}

int SipDialogHandler::Peer::GetDialog(uint64_t number, std::shared_ptr<Dialog>& dialog) const {
  const auto it = m_ByNumber.find(number);
  if (it == m_ByNumber.end()) return -4;
  dialog = it->second;
  return 0;
}

// Flag false: a subscription the server ends is retried locally for as long as it is watched.
SipDialogHandler::SipDialogHandler(SipInversionInterfaces* owner) : SipClientSubHelper(owner, false) {
  m_AcceptedTypes.push_back(sip::DialogContents::getStaticType());
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipDialogHandler::~SipDialogHandler() = default;

const sip::Data& SipDialogHandler::GetEventType() const {
  static const sip::Data kEvent("dialog");
  return kEvent;
}

int SipDialogHandler::Add(uint64_t userId, int64_t contactId, const sip::NameAddr& target, int64_t expires,
                          uint64_t& peerId) {
  std::shared_ptr<SipUser> user = GetOwner() != nullptr ? GetOwner()->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kError, "Add: Failed - stale userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug,
          "Add: user= " << userId << " from= " << user->GetAor() << " to= " << target << " contact= " << contactId);
  std::lock_guard lock(m_MapLock);
  if (contactId != -1 && m_ByContact.count(contactId) != 0) {
    SCM_LOG(kError, "Add: already present (contact id)");
    return -2;
  }
  auto peer =
      std::make_shared<Peer>(userId, contactId, target, static_cast<uint64_t>(expires > 0 ? expires : 0), GetOwner());
  m_Peers[peer->GetPeerId()] = peer;
  if (contactId != -1) m_ByContact[contactId] = peer;
  peerId = peer->GetPeerId();
  DelayedStart(peer);
  return 0;
}

void SipDialogHandler::Forget(const std::shared_ptr<Peer>& peer) {
  m_Peers.erase(peer->GetPeerId());
  if (peer->GetContactId() != -1) m_ByContact.erase(peer->GetContactId());
  StopSubscription(peer);
}

int SipDialogHandler::Remove(uint64_t peerId) {
  SCM_LOG(kDebug, "Remove: id= " << peerId);
  std::lock_guard lock(m_MapLock);
  const auto it = m_Peers.find(peerId);
  if (it == m_Peers.end()) {
    SCM_LOG(kError, "Remove: not present");
    return -2;
  }
  Forget(std::shared_ptr<Peer>(it->second));
  return 0;
}

int SipDialogHandler::RemoveByContact(int64_t contactId) {
  SCM_LOG(kDebug, "RemoveByContact: id = " << contactId);
  std::lock_guard lock(m_MapLock);
  const auto it = m_ByContact.find(contactId);
  if (it == m_ByContact.end()) {
    SCM_LOG(kDebug, "RemoveByContact: not present");
    return -2;
  }
  Forget(std::shared_ptr<Peer>(it->second));
  return 0;
}

void SipDialogHandler::RemoveUser(int64_t userId) {
  std::lock_guard lock(m_MapLock);
  std::vector<std::shared_ptr<Peer>> gone;
  for (const auto& [id, peer] : m_Peers)
    if (userId == -1 || static_cast<int64_t>(peer->GetUserId()) == userId) gone.push_back(peer);
  for (const auto& peer : gone) Forget(peer);
}

bool SipDialogHandler::HasContact(int64_t contactId) {
  std::lock_guard lock(m_MapLock);
  return m_ByContact.count(contactId) != 0;
}

int SipDialogHandler::FindDialog(uint64_t number, std::shared_ptr<Dialog>& dialog) {
  std::lock_guard lock(m_MapLock);
  for (const auto& [id, peer] : m_Peers)
    if (peer->GetDialog(number, dialog) == 0) return 0;
  return -4;
}

void SipDialogHandler::OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool) {
  SCM_LOG(kDebug, "Update: target= " << sub->GetTarget());
  try {
    const sip::Contents* body = notify.getContents();
    if (body == nullptr) {
      SCM_LOG(kError, "Update: no contents");
      return;
    }
    const auto* dialogs = dynamic_cast<const sip::DialogContents*>(body);
    if (dialogs == nullptr) {
      SCM_LOG(kError, "Update: invalid content type");
      return;
    }
    auto* peer = dynamic_cast<Peer*>(sub.get());
    if (peer == nullptr) {
      SCM_LOG(kError, "Update: invalid subscription");
      return;
    }
    ProcessUpdate(*peer, *dialogs);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Update: parse error: " << e.what());
  }
}

void SipDialogHandler::ProcessUpdate(Peer& peer, const sip::DialogContents& body) {
  const sip::Uri* entityUri = body.getEntity();
  if (entityUri == nullptr) {
    SCM_LOG(kDebug, "ProcessUpdate: no entity, ignoring");
    return;
  }
  const sip::Data entityText = entityUri->toString();
  auto found = peer.m_Entities.find(entityText);
  if (found == peer.m_Entities.end()) {
    SCM_LOG(kDebug, "ProcessUpdate: new entity: " << entityText);
    found = peer.m_Entities.emplace(entityText, std::map<sip::Data, std::shared_ptr<Dialog>>()).first;
  } else {
    SCM_LOG(kDebug, "ProcessUpdate: found entity: " << entityText << " with " << found->second.size() << " dialogs");
  }
  std::map<sip::Data, std::shared_ptr<Dialog>>& entity = found->second;
  const qtx_id id = peer.EventId();
  const sip::DialogContents::Dialogs& listed = body.getDialogs();

  // A full document (any state but "partial") lists every dialog the entity has.
  if (body.getState() != sip::DialogContents::kPartial) {
    for (auto it = entity.begin(); it != entity.end();) {
      if (listed.count(it->first) != 0) {
        ++it;
        continue;
      }
      SCM_LOG(kDebug, "ProcessUpdate: full update: dialog " << it->first << " went away");
      Info info = it->second->GetInfo();
      info.getState().get() = sip::DialogContents::kTerminated;
      it->second->SetInfo(info);
      PostDialogStatus(*it->second, id);
      m_Events(new CPeerDialogRemoved(id, it->second->GetId(), static_cast<int32_t>(entity.size()) - 1));
      it = entity.erase(it);
    }
  }
  // The document's dialogs in ascending order of their id (the map's order).
  for (const auto& [dialogId, info] : listed) {
    const bool terminated = info.getState().get() == sip::DialogContents::kTerminated;
    auto known = entity.find(dialogId);
    if (known != entity.end()) {
      const Info& stored = known->second->GetInfo();
      if (stored.getState().get() == info.getState().get() && stored.getRemoteParticipant() == nullptr &&
          info.getRemoteParticipant() == nullptr)
        continue;
      SCM_LOG(kDebug, "ProcessUpdate: dialog " << dialogId << " state changed, " << stored.getState().getText()
                                               << " -> " << info.getState().getText());
      known->second->SetInfo(info);
      PostDialogStatus(*known->second, id);
      if (terminated) {
        SCM_LOG(kDebug, "ProcessUpdate: dialog " << dialogId << " removed");
        m_Events(new CPeerDialogRemoved(id, known->second->GetId(), static_cast<int32_t>(entity.size()) - 1));
        entity.erase(known);
      }
      continue;
    }
    if (terminated) {
      SCM_LOG(kDebug, "ProcessUpdate: ignoring new dialog in terminated state: " << dialogId);
      continue;
    }
    SCM_LOG(kDebug, "ProcessUpdate: new dialog " << dialogId);
    auto dialog = std::make_shared<Dialog>(utils::GetObjectIdCounter().NextId(), info);
    m_Events(new CPeerDialogAdded(id, dialog->GetId(), dialogId.c_str(), static_cast<int32_t>(entity.size()) + 1));
    PostDialogStatus(*dialog, id);
    entity[dialogId] = dialog;
    peer.m_ByNumber[dialog->GetId()] = dialog;
  }
}

void SipDialogHandler::PostDialogStatus(const Dialog& dialog, qtx_id id) {
  const Info& info = dialog.GetInfo();
  m_Events(new CPeerDialogStatus(id, dialog.GetId(), info.getState().get(), info.getDirection(), CanTakeOver(info),
                                 NameOf(info.getLocalParticipant()), UserOf(info.getLocalParticipant()),
                                 NameOf(info.getRemoteParticipant()), UserOf(info.getRemoteParticipant())));
}

void SipDialogHandler::OnRealRetry(const std::shared_ptr<ClientSub>& sub) {
  SCM_LOG(kDebug, "Retry: target= " << sub->GetTarget());
}

void SipDialogHandler::OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool) {
  SCM_LOG(kDebug, "Terminated: target= " << sub->GetTarget());
}

}  // namespace qtx
