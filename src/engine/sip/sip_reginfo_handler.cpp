// The "reg" event package subscriptions (sip_reginfo_handler.h).
#include "engine/sip/sip_reginfo_handler.h"

#include <exception>
#include <sstream>
#include <utility>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

std::string UriText(const sip::Uri& uri) {
  std::ostringstream out;
  out << uri;
  return out.str();
}

}  // namespace

SipRegInfoHandler::RegInfo::RegInfo(const std::shared_ptr<SipUser>& user, int64_t contact, const sip::NameAddr& target,
                                    uint64_t subscriptionTime, SipInversionInterfaces* owner)
    : ClientSub(user->GetId(), target, subscriptionTime, owner), m_User(user), m_Contact(contact) {
  SCM_LOG(kDebug, "RegInfo " << this << " userId= " << user->GetId() << " contact= " << contact
                             << " subtime= " << subscriptionTime << " aor= " << target);
}

SipRegInfoHandler::RegInfo::~RegInfo() {
  SCM_LOG(kDebug, "~RegInfo " << this << " user= " << GetUserId() << " contact " << m_Contact);
}

bool SipRegInfoHandler::RegInfo::Update(const sip::RegInfoContents& document, const EventSink& events, bool& ownEnded) {
  const bool full = document.state() != sip::RegInfoContents::kPartial;
  // A partial document applies only on top of the one before it (RFC 3680 section 4.4).
  if (!full && document.version() != m_Version + 1) return false;
  const std::vector<sip::RegInfoContents::Registration>& registrations = document.registrations();
  if (registrations.empty()) {
    SCM_LOG(kError, "Ignoring empty reginfo document");
    return false;
  }
  const bool active = registrations.front().state == sip::RegInfoContents::kActive;
  const sip::RegInfoContents::Registration* selected = &registrations.front();
  for (const auto& registration : registrations) {
    if (registration.aor == GetTarget().uri()) {
      selected = &registration;
      break;
    }
  }
  if (full) {
    for (auto it = m_Known.begin(); it != m_Known.end();) {
      if (selected->contactIndex.count(it->first) == 0) {
        HandleRemoved(active, it->first, it->second, nullptr, events, ownEnded);
        it = m_Known.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const sip::RegInfoContents::Contact& contact : selected->contacts) {
    auto known = m_Known.find(contact.id);
    if (known == m_Known.end())
      known = m_Known.emplace(contact.id, static_cast<int64_t>(utils::GetObjectIdCounter().NextId())).first;
    if (contact.state == sip::RegInfoContents::kContactActive) {
      HandleUpdated(active, known->first, known->second, contact, events);
    } else {
      // A binding that comes back later is a new registration with a new id.
      HandleRemoved(active, known->first, known->second, &contact, events, ownEnded);
      m_Known.erase(known);
    }
  }
  m_Version = document.version();
  m_Last.state = selected->state;
  return true;
}

void SipRegInfoHandler::RegInfo::HandleRemoved(bool active, const sip::Data& id, int64_t registrationId,
                                               const sip::RegInfoContents::Contact* contact, const EventSink& events,
                                               bool& ownEnded) {
  SCM_LOG(kDebug, "HandleRemoved contact= " << m_Contact << " aor= " << GetTarget() << " tag id= " << id
                                            << " regId= " << registrationId);
  sip::RegInfoContents::Contact last;
  if (contact == nullptr) {
    if (m_Last.contacts.empty()) {
      SCM_LOG(kError, "Missing old info document");
      return;
    }
    const auto found = m_Last.contactIndex.find(id);
    if (found == m_Last.contactIndex.end()) {
      SCM_LOG(kError, "No old contact with id " << id);
      return;
    }
    last = *found->second;
    contact = &last;
  }
  const std::string uri = UriText(contact->uri);
  if (m_Contact != kOwnRegistration) {
    SCM_LOG(kDebug, "Notifying offline for regId= " << registrationId << " uri= " << uri);
    events(new CContactRegStatus(static_cast<qtx_id>(m_Contact), active ? 1 : 0, static_cast<qtx_id>(registrationId),
                                 uri, 0, 0, contact->uri.host().c_str(), ""));
  }
  if (contact->uri.exists(sip::p_rinstance)) {
    std::shared_ptr<SipUser> user = m_User.lock();
    if (!user) {
      SCM_LOG(kError, "Stale SipUser!");
    } else if (contact->uri.param(sip::p_rinstance) == user->GetRinstance()) {
      SCM_LOG(kDebug, "Local registration terminated");
      ownEnded = true;
    }
  }
  m_Last.removeContact(id);
}

void SipRegInfoHandler::RegInfo::HandleUpdated(bool active, const sip::Data& id, int64_t registrationId,
                                               const sip::RegInfoContents::Contact& contact, const EventSink& events) {
  SCM_LOG(kDebug, "HandleUpdated contact= " << m_Contact << " aor= " << GetTarget() << " tag id= " << id
                                            << " regId= " << registrationId);
  if (m_Contact != kOwnRegistration) {
    const std::string uri = UriText(contact.uri);
    SCM_LOG(kDebug, "Notifying update for regId= " << registrationId << " uri= " << uri);
    events(new CContactRegStatus(static_cast<qtx_id>(m_Contact), active ? 1 : 0, static_cast<qtx_id>(registrationId),
                                 uri, 1, 0, contact.uri.host().c_str(), ""));
  }
  m_Last.addOrUpdateContact(contact);
}

SipRegInfoHandler::SipRegInfoHandler(SipInversionInterfaces* owner) : SipClientSubHelper(owner, true) {
  SCM_LOG(kDebug, "SipRegInfoHandler " << this);
  m_AcceptedTypes.push_back(sip::RegInfoContents::getStaticType());
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipRegInfoHandler::~SipRegInfoHandler() { SCM_LOG(kDebug, "~SipRegInfoHandler " << this); }

void SipRegInfoHandler::SetErrorHandler(ErrorHandler handler) {
  std::lock_guard lock(Lock());
  m_ErrorHandler = std::move(handler);
}

const sip::Data& SipRegInfoHandler::GetEventType() const {
  static const sip::Data kEvent("reg");
  return kEvent;
}

int SipRegInfoHandler::Add(const std::shared_ptr<SipUser>& user, int64_t contact, const sip::NameAddr& target,
                           int64_t subscriptionTime) {
  if (!user) return -2;
  SCM_LOG(kDebug, "Add " << this << " userId= " << user->GetId() << " contact= " << contact << " aor= " << target);
  const int64_t mapId = contact == kOwnRegistration ? static_cast<int64_t>(user->GetId()) : contact;
  std::lock_guard lock(Lock());
  if (m_Subscriptions.count(mapId) != 0) {
    SCM_LOG(kError, "RegInfo already added for " << mapId);
    return -2;
  }
  auto record = std::make_shared<RegInfo>(
      user, contact, target, static_cast<uint64_t>(subscriptionTime > 0 ? subscriptionTime : 0), GetOwner());
  m_Subscriptions[mapId] = record;
  DelayedStart(record);
  return 0;
}

int SipRegInfoHandler::Remove(int64_t mapId) {
  SCM_LOG(kDebug, "Remove " << this << " mapId= " << mapId);
  std::lock_guard lock(Lock());
  auto it = m_Subscriptions.find(mapId);
  if (it == m_Subscriptions.end()) {
    SCM_LOG(kError, "No RegInfo for " << mapId);
    return -2;
  }
  std::shared_ptr<RegInfo> record = it->second;
  m_Subscriptions.erase(it);
  StopSubscription(record);
  return 0;
}

void SipRegInfoHandler::RemoveAll(int64_t userId) {
  SCM_LOG(kDebug, "RemoveAll " << this << " userId= " << userId);
  std::lock_guard lock(Lock());
  for (auto it = m_Subscriptions.begin(); it != m_Subscriptions.end();) {
    if (userId == -1 || static_cast<int64_t>(it->second->GetUserId()) == userId) {
      StopSubscription(it->second);
      it = m_Subscriptions.erase(it);
    } else {
      ++it;
    }
  }
}

bool SipRegInfoHandler::Has(int64_t mapId) {
  std::lock_guard lock(Lock());
  return m_Subscriptions.count(mapId) != 0;
}

void SipRegInfoHandler::OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool) {
  auto record = std::dynamic_pointer_cast<RegInfo>(sub);
  if (!record) return;
  SCM_LOG(kDebug, "OnRealUpdate " << this << " user " << record->GetUserId() << " contact " << record->GetContact()
                                  << " aor= " << record->GetTarget());
  const sip::RegInfoContents* document = nullptr;
  try {
    document = dynamic_cast<const sip::RegInfoContents*>(notify.getContents());
    if (document != nullptr) document->version();  // parses it
  } catch (const std::exception& e) {
    SCM_LOG(kError, "OnRealUpdate: reginfo does not parse: " << e.what());
    return;
  }
  if (document == nullptr) {
    SCM_LOG(kError, "No reginfo+xml");
    return;
  }
  bool ownEnded = false;
  if (!record->Update(*document, m_Events, ownEnded)) {
    SCM_LOG(kDebug, "Update out of sync, requesting refresh");
    if (GetDialogUsageManager() != nullptr) GetDialogUsageManager()->Refresh(record->GetHandle());
  }
  if (!ownEnded) return;
  if (!m_ErrorHandler) {
    SCM_LOG(kError, "Missing error handler, no notification sent");
    return;
  }
  // Posted: the handler re-registers the account, which must not run inside this callback
  // with the helper's lock held.
  if (GetDialogUsageManager() == nullptr) return;
  const uint64_t userId = record->GetUserId();
  SipInversionInterfaces* owner = GetOwner();
  GetDialogUsageManager()->Post([handler = m_ErrorHandler, owner, userId] {
    if (std::shared_ptr<SipUser> user = owner != nullptr ? owner->GetSipUser(userId) : nullptr) handler(user);
  });
}

void SipRegInfoHandler::OnRealRetry(const std::shared_ptr<ClientSub>& sub) {
  auto record = std::dynamic_pointer_cast<RegInfo>(sub);
  SCM_LOG(kDebug, "OnRealRetry " << this << " user " << sub->GetUserId() << " contact "
                                 << (record ? record->GetContact() : 0) << " aor= " << sub->GetTarget());
}

void SipRegInfoHandler::OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool) {
  auto record = std::dynamic_pointer_cast<RegInfo>(sub);
  SCM_LOG(kDebug, "OnRealTerminated " << this << " user " << sub->GetUserId() << " contact "
                                      << (record ? record->GetContact() : 0) << " aor= " << sub->GetTarget());
  if (!record) return;
  // A subscription ended for good leaves the map, so that the next registration's
  // ApplyRegEventSubscription (or a new contact) can subscribe again.
  const int64_t mapId =
      record->GetContact() == kOwnRegistration ? static_cast<int64_t>(record->GetUserId()) : record->GetContact();
  auto it = m_Subscriptions.find(mapId);
  if (it != m_Subscriptions.end() && it->second == record) m_Subscriptions.erase(it);
}

}  // namespace qtx
