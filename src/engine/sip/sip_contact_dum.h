// The engine's dialog usage manager as the contact handler uses it
// (SipContactHandler::Dum): each presence SUBSCRIBE goes out in a dialog set of its own
// that carries the handler's key for it. SIP thread or a host thread, the SIP call manager's
// mutex held.
#pragma once

#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_contact_handler.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class ContactDialogSet : public AppDialogSet {
 public:
  ContactDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile, const void* handler,
                   uint64_t key)
      : AppDialogSet(dum, std::move(profile)), m_Handler(handler), m_Key(key) {}
  const void* GetHandler() const { return m_Handler; }
  uint64_t GetKey() const { return m_Key; }

 private:
  const void* m_Handler;  // the handler the set was made for, compared only
  uint64_t m_Key;
};

class DumContactSubscriptions : public SipContactHandler::Dum {
 public:
  DumContactSubscriptions(sip::DialogUsageManager& dum, SipInversionInterfaces* owner, const void* handler)
      : m_Dum(dum), m_Owner(owner), m_Handler(handler) {}
  bool Subscribe(const SipContact& contact, uint64_t key) override;
  bool KeyOf(const sip::ClientSubscriptionHandle& h, uint64_t& key) override;
  void End(const sip::ClientSubscriptionHandle& h) override;
  void Refresh(const sip::ClientSubscriptionHandle& h) override;
  bool OpenPager(const SipContact& contact, sip::ClientPagerMessageHandle& pager,
                 const sip::SipMessage* sameRequestAs) override;
  bool Page(const sip::ClientPagerMessageHandle& pager, std::shared_ptr<const sip::Contents> body) override;
  void EndPager(const sip::ClientPagerMessageHandle& pager) override;
  bool PageInFlight(const sip::ClientPagerMessageHandle& pager) override;
  int FailureCode(const sip::SipMessage& response, uint64_t messageId) override;

 private:
  sip::DialogUsageManager& m_Dum;
  SipInversionInterfaces* m_Owner;
  const void* m_Handler;
};

}  // namespace qtx
