// CContactSubscriptions: one account's contact subscriptions, one per number some contact
// phone watches through the account, and the account-wide subscribe state (the flags asked
// for, whether the contact services were asked for the account's contacts). The account
// owns it through its IAccountContactSubscriptions face. Application thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/account/AccountContactSubscriptions.h"
#include "app/contacts/ContactSubscription.h"
#include "app/framework/RefCount.h"

class CAccount;
class CContactPhone;
class CContactService;

class CContactSubscriptions : public IAccountContactSubscriptions, public CPhoneAwareClass {
 public:
  CContactSubscriptions(CPhone* phone, CAccount* account);
  // Each subscription is let go without being unsubscribed; the last reference destroys it.
  ~CContactSubscriptions() override;
  CContactSubscriptions(const CContactSubscriptions&) = delete;
  CContactSubscriptions& operator=(const CContactSubscriptions&) = delete;

  // The subscriptions of an account; null while the account has none.
  static CContactSubscriptions* Of(CAccount* account);

  CAccount* GetAccount() const { return account_; }
  uint64_t GetSubscribeFlags() const { return subscribeFlags_; }
  bool IsSubscribed() const { return subscribed_; }
  const std::vector<TRefCountPtr<CContactSubscription>>& GetList() const { return list_; }

  // The subscription of the number's key on the account (PeerLookup); null while "presence"
  // is off.
  TRefCountPtr<CContactSubscription> FindSubscription(const std::u16string& number) const;
  // The subscription of the phone's number, made and subscribed when new; null while
  // "presence" is off.
  TRefCountPtr<CContactSubscription> SubscribePhone(CContactPhone* contactPhone);
  // Takes subscription out of the list (every occurrence).
  void Remove(CContactSubscription* subscription);
  // Drops the phones of the contacts of service.
  void RefreshServicePhones(CContactService* service);

  // IAccountContactSubscriptions.
  bool SubscribeAll(uint64_t flags) override;
  void UnsubscribeAll() override;
  void FailTextsAtStop() override;
  void SendOwnPresence(int32_t state) override;
  bool TakeWatcher(const std::u16string& watcher, XWrapperImp::ISubsControl* control) override;
  bool ReleaseWatcher(XWrapperImp::ISubsControl* control) override;
  void DeliverUnclaimedMessage(const std::string& number, const std::string& displayName,
                               const std::string& contentType, const std::string& body) override;
  void DeliverSms(const std::string& number, const std::string& text) override;

 private:
  bool PresenceEnabled() const;
  std::u16string KeyOf(const std::u16string& number) const;
  // Runs step on every subscription, stepping past one only while it keeps phones (a
  // subscription whose last phone went has left the list).
  template <class Step>
  void WalkDroppingPhones(Step step);
  // Asks each of the services that were ready when the account was subscribed, and still are
  // listed, for the account's contacts; nothing once round is no longer the current one.
  void StartSearches(const std::vector<TRefCountPtr<CContactService>>& services, uint64_t round);

  CAccount* account_;  // the owner; not counted
  std::vector<TRefCountPtr<CContactSubscription>> list_;
  uint64_t subscribeFlags_ = 0;  // the flags of the last SubscribeAll taken
  bool subscribed_ = false;      // the contact services were asked since the last UnsubscribeAll
  uint64_t searchRound_ = 0;     // the SubscribeAll whose searches may still start
  uint64_t timerGroup_;          // the job that starts them
};
