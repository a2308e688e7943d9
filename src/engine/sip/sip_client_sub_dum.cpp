// The subscription handlers' side of the dialog usage manager (sip_client_sub_dum.h).
#include "engine/sip/sip_client_sub_dum.h"

#include <sstream>
#include <utility>

#include "engine/sip/common_command.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_target_transport.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"

namespace qtx {
// Requests arriving within this dialog set are answered with the subscription's own profile; the
// base class chooses only when there is none.
std::shared_ptr<sip::UserProfile> ClientSubDialogSet::selectUASUserProfile(const sip::SipMessage& request) {
  if (auto profile = m_Sub->GetUserProfile()) return profile;
  return AppDialogSet::selectUASUserProfile(request);
}

void DumClientSubscriptions::Subscribe(SipClientSubHelper& helper,
                                       const std::shared_ptr<SipClientSubHelper::ClientSub>& sub,
                                       std::unique_ptr<sip::Contents> body) {
  // Built on the SIP thread: a C entry (an account that just registered asking for its
  // mailbox) returns without building and encoding the request, and the posts keep their order.
  std::shared_ptr<sip::UserProfile> profile = sub->GetUserProfile();
  // std::function needs a copyable callable, which a captured unique_ptr would prevent; the shared
  // holder makes the lambda copyable while the body still has one owner.
  auto contents = std::make_shared<std::unique_ptr<sip::Contents>>(std::move(body));
  // The task keeps sub and the profile alive, but holds this object and helper by plain reference,
  // so both must outlive it.
  Post([this, &helper, sub, profile = std::move(profile), contents] {
    Send(helper, sub, profile, std::move(*contents));
  });
}

void DumClientSubscriptions::Send(SipClientSubHelper& helper, const std::shared_ptr<SipClientSubHelper::ClientSub>& sub,
                                  const std::shared_ptr<sip::UserProfile>& profile,
                                  std::unique_ptr<sip::Contents> body) {
  const sip::NameAddr target = sub->GetTarget();
  try {
    // The dialog set carries helper and sub into the manager, where FindRecord later finds them
    // again through the subscription's handle.
    auto set = std::make_unique<ClientSubDialogSet>(m_Dum, profile, helper, sub);
    std::unique_ptr<sip::SipMessage> request = m_Dum.makeSubscription(
        target, profile, helper.GetEventType(), static_cast<uint32_t>(sub->GetSubscriptionTime()), std::move(set));
    // The types a package accepts join whatever Accept the profile put there.
    for (const sip::Mime& type : helper.GetAcceptedTypes()) request->header(sip::h_Accepts).push_back(type);
    CopyTargetTransport(target.uri(), *request);
    if (body) request->setContents(std::move(body));
    if (helper.GetOwner() != nullptr) helper.GetOwner()->SetNAT64MappedForceTarget(*request);
    // Sending gives the request away, so headers, body and target must be complete before this.
    m_Dum.send(std::move(request));
  } catch (const std::exception& e) {
    // Subscribe has already returned by now, so a failure shows only in the log.
    SCM_LOG(kError, "StartSubscription: " << helper.GetEventType() << " to " << target << " failed: " << e.what());
  }
}

// Clears record first, so a false result leaves it null.
bool DumClientSubscriptions::FindRecord(const SipClientSubHelper& helper, const sip::ClientSubscriptionHandle& h,
                                        std::shared_ptr<SipClientSubHelper::ClientSub>& record) {
  record.reset();
  if (!h.isValid()) return false;
  const sip::AppDialogSetHandle set = m_Dum.findAppDialogSet(h->getDialogSetId());
  if (!set.isValid()) return false;
  auto* ours = dynamic_cast<ClientSubDialogSet*>(set.get());
  // The manager may hold dialog sets of other types, and those of other helpers; comparing the
  // helper's address keeps one helper from getting another's record.
  if (ours == nullptr || &ours->GetHelper() != &helper) return false;
  record = ours->GetSub();
  return true;
}

// Acts at once, without Post; an invalid handle is ignored.
void DumClientSubscriptions::End(const sip::ClientSubscriptionHandle& h) {
  if (h.isValid()) h->end();
}

void DumClientSubscriptions::Refresh(const sip::ClientSubscriptionHandle& h) {
  // Not inside the NOTIFY's own callback: the subscription is still handling it.
  Post([h] {
    // Tested when the task runs, since the subscription may have ended after the post.
    if (h.isValid()) h->requestRefresh();
  });
}

void DumClientSubscriptions::Post(std::function<void()> task) {
  m_Dum.post(std::make_unique<TaskCommand>(std::move(task)));
}

// Gives the profile's From as header text, or empty data when the handle is invalid or has no
// profile.
sip::Data DumClientSubscriptions::FromOf(const sip::ClientSubscriptionHandle& h) {
  if (!h.isValid() || !h->getUserProfile()) return sip::Data();
  std::ostringstream out;
  out << h->getUserProfile()->getDefaultFrom();
  return sip::Data(out.str());
}

}  // namespace qtx
