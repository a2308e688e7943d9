// CContactSubscription: the application's partner of one engine peer, one watched number as
// seen through one account. It watches the number's presence and, when the account asks,
// its calls (remote calls); it receives the number's chat messages and typing notices and
// sends the user's, and answers the number's own subscription to the user's presence. It
// feeds every (contact, contact phone) pair carrying that number on that account. The
// account's CContactSubscriptions creates and lists it; contact phones, text messages and
// remote calls hold it weakly. Application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/call/CallContact.h"
#include "app/framework/RefCount.h"
#include "app/glue/HandlerInterfaces.h"

// Takes every occurrence of item out of list; the list's references go only after the list
// is consistent again, since the item (and what it holds) may die with the last one.
template <class T>
void TakeOutEvery(std::vector<TRefCountPtr<T>>& list, const T* item) {
  std::vector<TRefCountPtr<T>> removed;
  for (auto it = list.begin(); it != list.end();) {
    if (it->Get() == item) {
      removed.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

class CAccount;
class CContact;
class CContactPhone;
class CContactService;
class CContactSubscriptions;
class CRemoteCall;
class CTextMessage;

// One (contact, contact phone) pair a subscription feeds; both counted. The phone goes
// before the contact.
class CContactSubscriptionPhone : public TRefCount {
 public:
  CContactSubscriptionPhone(CContact* contact, CContactPhone* contactPhone);
  ~CContactSubscriptionPhone() override;

  CContact* GetContact() const { return contact_.Get(); }
  CContactPhone* GetContactPhone() const { return contactPhone_.Get(); }

 private:
  TRefCountPtr<CContact> contact_;
  TRefCountPtr<CContactPhone> contactPhone_;
};

class CContactSubscription : public IRemoteCallSubscription, public XWrapperImp::IPeerHandler, public CPhoneAwareClass {
 public:
  using Entries = std::vector<TRefCountPtr<CContactSubscriptionPhone>>;

  // No engine call happens here; Subscribe makes the peer of number. key is the number's
  // key on the account, which the owner's list finds the subscription by.
  CContactSubscription(CPhone* phone, CContactSubscriptions* owner, std::u16string number, std::u16string key);
  ~CContactSubscription() override;
  CContactSubscription(const CContactSubscription&) = delete;
  CContactSubscription& operator=(const CContactSubscription&) = delete;

  // The peer on the account's engine user when it has none, then the flags.
  void Subscribe(uint64_t flags);
  // A subscription that lost its peer (its engine subscription ended) gets a new one. The
  // flags asked watch the number only while a contact the person saved holds it.
  void SetSubscribeFlags(uint64_t asked);
  // Whether one of the contacts fed is not hidden: not only one the phone made to keep a
  // stranger's calls or texts. Only such a number is watched and may watch the user.
  bool ForSavedContact() const;
  // Watcher rejected, peer removed, OFFLINE, pending messages dropped; the entries stay.
  void Unsubscribe();
  // The texts still awaiting their answer are stored as not sent (the program stops).
  void FailTextsAtStop();

  int32_t GetPresenceState() const;
  void SetPresenceState(int32_t state, bool force);
  // The highest state of the remote calls; 0 while "blf" is off.
  int32_t GetRemoteCallState() const;
  size_t GetRemoteCallCount() const { return remoteCalls_.size(); }
  CRemoteCall* GetRemoteCallAt(size_t index) const;

  bool HasNoPhones() const { return phones_.empty(); }
  const Entries& GetPhoneEntries() const { return phones_; }
  // False for a phone already fed and one whose contact is gone.
  bool AddPhone(CContactPhone* contactPhone);
  bool RemovePhone(CContactPhone* contactPhone);
  bool RemovePhoneEntry(CContactSubscriptionPhone* entry);
  void RefreshAllPhones();
  void RefreshPhonesOfService(CContactService* service);

  // A contact watching the user's presence: this object owns control from now on.
  void SetWatcherControl(XWrapperImp::ISubsControl* control);
  void SendOwnPresence(int32_t state);
  // True when control was this subscription's (it is released then).
  bool ReleaseToken(XWrapperImp::ISubsControl* control);

  // What the text message's Send answered: false when the message was not handed over.
  // from is the phone entry the person sends from, whose contact the text belongs to.
  bool SendMessage(const std::u16string& text, CContactPhone* from);
  bool SetTyping(bool composing);
  bool SendSMS(const std::u16string& text, CContactPhone* from);

  // For the text messages: the engine peer (null without one) and the pending list.
  XWrapperImp::IPeerControl* GetPeerControl() const { return peerControl_.get(); }
  // The account's engine user, through which an SMS goes out; null without one.
  XWrapperImp::IUserControl* GetUserControl() const;
  void AddPendingMessage(CTextMessage* message);
  void RemovePendingMessage(CTextMessage* message);
  size_t GetPendingMessageCount() const { return pendingMessages_.size(); }
  // The owner lets go of its subscriptions: nothing reaches it any more.
  void DetachOwner() { owner_ = nullptr; }
  CContactSubscriptions* GetOwner() const { return owner_; }

  // IRemoteCallSubscription.
  CAccount* GetAccount() const override;
  const std::u16string& GetNumber() const override { return number_; }
  const std::u16string& GetKey() const { return key_; }
  void NotifyRemoteCall(RemoteCallNotifier notifier, CRemoteCall* remoteCall) override;

  // IPeerHandler (the engine glue's peer events).
  void OnTerminated(int32_t, const char*) override;
  void OnStatus(int32_t open, const char* note) override;
  void OnIsComposing(const char*, const char*, int32_t active) override;
  void OnMessageReceived(const char* from, const char* name, const char* contentType, int32_t length,
                         const uint8_t* data) override;
  void OnMessageSent(int32_t, const void*) override;
  void OnMessageFailed(int32_t, const void*, int32_t) override;
  void OnChatAcceptTypes(const char* const*) override;
  void OnDialogStatus(XWrapperImp::IRemoteCall* dialog, const qtx_peer_dialog_status* status) override;

  // "Subscription (<number>) for account (<name>)" for the log lines.
  std::u16string Describe() const;

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::IControl* control) const { control->Release(); }
  };
  std::u16string AccountName() const;
  bool Feature(const char16_t* name) const;
  // The stop-typing notice of a sent message, with SetTyping's option test and lines.
  void StopTypingAfterSend();
  // After the phones changed: the watcher refused and the peer's flags taken anew as
  // ForSavedContact now says.
  void Rewatch();

  std::u16string number_;  // the watched number, as the first phone that watched it holds it
  std::u16string key_;     // the number's key on the account, by which the owner's list finds it
  // The remote party's own subscription to the user's presence; owned.
  std::unique_ptr<XWrapperImp::ISubsControl, ControlRelease> watcherControl_;
  std::unique_ptr<XWrapperImp::IPeerControl, ControlRelease> peerControl_;  // owned; null without a peer
  CContactSubscriptions* owner_;                        // not counted; the account's list, null once it let go
  int32_t presenceState_ = 1;                           // OFFLINE until a status says otherwise
  std::vector<TRefCountPtr<CRemoteCall>> remoteCalls_;  // one per engine dialog, in order of creation
  Entries phones_;
  std::vector<TRefCountPtr<CTextMessage>> pendingMessages_;  // handed to the engine, awaiting the result
  bool rewatchAfterTexts_ = false;                           // a Rewatch waits for the pending texts' answers
};

// A chat text: "text/plain" in any letter case, its parameters aside, with no charset or
// UTF-8.
bool IsChatText(const std::u16string& contentType);
