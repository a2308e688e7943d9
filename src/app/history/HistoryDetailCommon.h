// CHistoryDetailCommon: what every object that shows one history row shares: the number the
// row was made for, the text message of a message row, the contact the row resolves to, and
// the items waiting to be told when that contact changes. The row holds it as its user data
// (one reference), attached by the history service. Application thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/framework/RefCount.h"

class IHistoryContact;
class IHistoryMessage;

// An item of the row that the user interface shows: told when the row's contact changed.
class IHistoryCommonItem {
 public:
  virtual void OnHistoryCommonUpdated() = 0;
  // The item's own count, held while the item waits.
  virtual TRefCount& GetItemCount() = 0;

 protected:
  ~IHistoryCommonItem() = default;
};

class CHistoryDetailCommon;

// Starts the search for the stored contact contactId of the service serviceIdent on behalf
// of common, which the search holds and tells; the answer is whether a search started. Made
// by the contacts' library above this one.
using HistoryContactSearchStart = bool (*)(CPhone* phone, CHistoryDetailCommon* common, const std::u16string& contactId,
                                           const std::u16string& serviceIdent);

class CHistoryDetailCommon : public TRefCount, public CPhoneAwareClass {
 public:
  CHistoryDetailCommon(CPhone* phone, std::u16string number);
  ~CHistoryDetailCommon() override;
  CHistoryDetailCommon(const CHistoryDetailCommon&) = delete;
  CHistoryDetailCommon& operator=(const CHistoryDetailCommon&) = delete;

  const std::u16string& GetNumber() const { return number_; }
  // The message of a message row. Held weakly: the message keeps its rows and each row this
  // object, so a counted reference would keep all of them alive for good.
  void SetTextMessage(IHistoryMessage* message);
  // The message while it lives, else null.
  IHistoryMessage* GetTextMessage() const;
  // Sets (one reference) or clears (null) the resolved contact, then tells every waiting
  // item, in the order they came, and forgets them.
  void SetContact(IHistoryContact* contact);
  IHistoryContact* GetContact() const { return contact_; }
  // The contact made from the number for a row whose stored contact is not known (yet);
  // made by the items' library, held here (counted) so that every item shows the same one.
  TRefCount* GetDefaultContact() const { return defaultContact_.Get(); }
  void SetDefaultContact(TRefCount* contact) { defaultContact_ = TRefCountPtr<TRefCount>(contact); }
  // Back to a fresh default contact: the resolved one and the default one are dropped (the
  // next read makes a new default contact from the number) and the waiting items are told.
  void SetContactFromDetail();
  // Registers item for the next contact change: only while a search for the stored contact
  // runs, unless forced; an item waits once, and is held while it waits (also one that
  // registers from its own constructor).
  void AddDetail(IHistoryCommonItem* item, bool force);
  // Takes the row's stored contact and service identifiers and, unless a search runs, the
  // identifier is empty or the shown contact already is that one, starts the search for it.
  void ResolveContact(const std::u16string& contactId, const std::u16string& serviceIdent,
                      HistoryContactSearchStart start);
  const std::u16string& GetContactIdent() const { return contactIdent_; }
  bool IsSearchStarted() const { return searchStarted_; }
  void SetSearchStarted(bool started) { searchStarted_ = started; }
  size_t GetWaitingCount() const { return waiting_.size(); }

 private:
  void NotifyWaiting();

  std::u16string number_;
  std::u16string contactIdent_;         // the row's stored contact identifier, once resolved
  IHistoryMessage* message_ = nullptr;  // valid while messageAlive_ is, or when the message is not counted
  TWeakPtr<TRefCount> messageAlive_;
  bool messageCounted_ = false;
  IHistoryContact* contact_ = nullptr;  // counted through contactCount_ when it is a TRefCount
  TRefCount* contactCount_ = nullptr;
  TRefCountPtr<TRefCount> defaultContact_;
  // Items to tell at the next contact change, each counted, in the order they came.
  std::vector<std::pair<IHistoryCommonItem*, TRefCountPtr<TRefCount>>> waiting_;
  bool searchStarted_ = false;  // a search for the stored contact runs; its end clears it
};
