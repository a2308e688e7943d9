// The contact handler's side of the dialog usage manager (sip_contact_dum.h).
#include "engine/sip/sip_contact_dum.h"

#include "engine/sip/dum_commands.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_target_transport.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/Subscription.h"
#include "sip/message/Pidf.h"
#include "sip/message/SipMessage.h"

namespace qtx {

// Turns the contact handler's requests into calls on the stack. Subscribe and OpenPager look up
// the contact's account and its profile first, and answer false when either is absent or the stack
// throws a std::exception. KeyOf goes the other way, from the handle of a callback to the key that
// Subscribe put in the dialog set. Handles are checked before use, so End, Refresh and EndPager do
// nothing on one that is no longer valid.
bool DumContactSubscriptions::Subscribe(const SipContact& contact, uint64_t key) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(contact.userId) : nullptr;
  if (!user || !user->GetProfile()) return false;
  std::shared_ptr<sip::UserProfile> profile = user->GetProfile();
  try {
    // Built inside the try, so an exception over the stored address text also ends in the log and
    // false.
    const sip::NameAddr target = contact.Address();
    // The set carries the handler and the key, the two values KeyOf reads back later.
    auto set = std::make_unique<ContactDialogSet>(m_Dum, profile, m_Handler, key);
    std::unique_ptr<sip::SipMessage> request =
        m_Dum.makeSubscription(target, profile, "presence", static_cast<uint32_t>(contact.expires), std::move(set));
    // PIDF is the one body type onUpdateActive reads, so it is the type asked for.
    request->header(sip::h_Accepts).push_back(sip::Pidf::getStaticType());
    CopyTargetTransport(target.uri(), *request);
    m_Owner->SetNAT64MappedForceTarget(*request);
    m_Dum.send(std::move(request));
  } catch (const std::exception& e) {
    SCM_LOG(kError, "StartSubscription: presence of " << contact.address << " failed: " << e.what());
    return false;
  }
  return true;
}

bool DumContactSubscriptions::KeyOf(const sip::ClientSubscriptionHandle& h, uint64_t& key) {
  if (!h.isValid()) return false;
  const sip::AppDialogSetHandle set = m_Dum.findAppDialogSet(h->getDialogSetId());
  if (!set.isValid()) return false;
  auto* ours = dynamic_cast<ContactDialogSet*>(set.get());
  // The cast gives null for a plain AppDialogSet, such as OpenPager makes; the pointer comparison
  // turns away a set made for another handler. key is written only on success.
  if (ours == nullptr || ours->GetHandler() != m_Handler) return false;
  key = ours->GetKey();
  return true;
}

void DumContactSubscriptions::End(const sip::ClientSubscriptionHandle& h) {
  if (h.isValid()) h->end();
}

void DumContactSubscriptions::Refresh(const sip::ClientSubscriptionHandle& h) {
  if (h.isValid()) h->requestRefresh();
}

bool DumContactSubscriptions::OpenPager(const SipContact& contact, sip::ClientPagerMessageHandle& pager,
                                        const sip::SipMessage* sameRequestAs) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(contact.userId) : nullptr;
  if (!user || !user->GetProfile()) return false;
  try {
    pager = m_Dum.makePagerMessage(contact.Address(), user->GetProfile(),
                                   std::make_unique<AppDialogSet>(m_Dum, user->GetProfile()), sameRequestAs);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "PagerSend: no pager towards " << contact.address << ": " << e.what());
    return false;
  }
  return pager.isValid();
}

bool DumContactSubscriptions::Page(const sip::ClientPagerMessageHandle& pager,
                                   std::shared_ptr<const sip::Contents> body) {
  // True means the page was queued, not sent; its outcome comes later.
  if (!pager.isValid()) return false;
  // Posted: the pages leave on the SIP thread in the order they were handed over.
  m_Dum.post(std::make_unique<ClientPagerPageCommand>(pager, std::move(body)));
  return true;
}

void DumContactSubscriptions::EndPager(const sip::ClientPagerMessageHandle& pager) {
  if (pager.isValid()) pager->end();
}

bool DumContactSubscriptions::PageInFlight(const sip::ClientPagerMessageHandle& pager) {
  return pager.isValid() && pager->inFlight();
}

int DumContactSubscriptions::FailureCode(const sip::SipMessage& response, uint64_t messageId) {
  return ReportSipFailure(response, 3, static_cast<std::intptr_t>(messageId), __FILE__, __LINE__, "NotifyForMessage");
}

}  // namespace qtx
