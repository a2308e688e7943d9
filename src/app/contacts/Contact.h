// CContact: one contact as an API object over one record of the contact store: a record of a
// contact service, or an in-memory record made for a call, a message or a history entry. It
// owns the contact's phone list, keeps the user interface's edits until they are applied,
// combines its phones' presence and remote-call states, holds its count of new history rows
// and reports every change to the phone's IContactEventHandler. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/call/CallContact.h"
#include "app/contacts/ContactAddresses.h"
#include "app/contacts/ContactAvatars.h"
#include "app/contacts/ContactGroups.h"
#include "app/contacts/ContactPhones.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/PendingValue.h"
#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/history/HistoryNewCount.h"
#include "app/history/HistoryRecord.h"

class CHiddenContactMerger;

namespace XContact {
class Contact;
}  // namespace XContact
namespace XHistory {
class Filter;
}  // namespace XHistory

// The user interface's edits not yet written to the store record: each item's value and
// whether the API set it since the last write.
struct CContactPendingEdits {
  template <class T>
  using Item = TPendingValue<T>;
  Item<std::u16string> nameDisplay;
  Item<std::u16string> nameFirst;
  Item<std::u16string> nameMiddle;
  Item<std::u16string> nameLast;
  Item<int32_t> nameTitle;
  Item<int32_t> gender;
  Item<std::u16string> company;
  Item<std::u16string> position;
  Item<std::u16string> profession;
  Item<bool> favourite;  // written on every save, changed or not
  Item<bool> hidden;
};

class CContact : public CPhoneAwareClass,
                 public CAPIObject,
                 public CHistoryNewCount,
                 public TRefCount,
                 public ICallContactObject,
                 public IHistoryContact {
 public:
  // A new contact of the phone over a new in-memory record.
  CContact(CPhone* phone, bool silent);
  // Wraps record (one store reference taken) of service (may be null).
  CContact(CPhone* phone, XContact::Contact* record, CContactService* service, bool silent);
  ~CContact() override;

  XContact::Contact* GetStoreContact() const { return storeContact_; }
  CContactService* GetService() const { return service_.Get(); }
  CContactPhones& GetPhones() { return phones_; }
  const CContactPhones& GetPhones() const { return phones_; }
  CContactGroups& GetGroups() { return groups_; }
  CContactAddresses& GetAddresses() { return addresses_; }
  CContactAvatars& GetAvatars() { return avatars_; }
  bool IsSilent() const { return silent_; }
  CContactPendingEdits& GetPendingEdits() { return pending_; }

  // Identity and names.
  std::u16string GetId() const override;
  // The store identifier, else the generated ident.
  std::u16string GetKey() const;
  // With a service: its ident, a space and text; without: text.
  std::u16string PrefixWithServiceIdent(const std::u16string& text) const;
  // The formatted name, else the phones' display number.
  std::u16string GetDisplayName() const;
  std::u16string GetNameDisplay() const;
  std::u16string GetNameFirst() const;
  std::u16string GetNameMiddle() const;
  std::u16string GetNameLast() const;
  std::u16string GetCompany() const;
  bool IsHidden() const override;
  // The record's hidden flag at once, and the pending item.
  void SetHidden(bool hidden) override;
  // Set by the API setter of "hidden"; consumed by the next successful save.
  void MarkHiddenSetByApi() { hiddenSetByApi_ = true; }
  bool KeepsHistoryOnRemove() const { return keepHistoryOnRemove_; }
  bool IsSelected() const { return selected_; }
  void SetSelected(bool selected) { selected_ = selected; }

  // Saving and removal.
  bool Apply(bool notify);
  bool Save(bool resubscribe, bool notify);
  bool SaveNow(bool resubscribe, bool notify);
  // Writes the pending edits and the phones' changes and commits once, reporting nothing.
  bool Commit();
  bool Remove(bool deleteHistory);
  // A new contact of service with this contact's data, saved; empty when none could be made
  // or the store refused its save.
  TRefCountPtr<CContact> CopyTo(CContactService* service);
  // A contact of the phone (a call's, in no service) stored in service as itself: the same
  // object, which clients may hold, then names a new record of the service; false, and the
  // contact as it was, when the service takes none.
  bool StoreIn(CContactService* service);
  bool DeleteHistory();
  // Names a hidden contact from a display text (first, middle, the rest) and saves it.
  bool SetNameFromText(const std::u16string& text);
  void UnsubscribeAll();
  // Starts moving the history of the hidden contacts of the local store that share one of
  // its numbers to this contact (they are deleted then). True without phones, when the
  // search started or while a merge runs (another follows it); false when none can start.
  bool MergeHiddenHistory();
  bool IsMerging() const { return static_cast<bool>(merger_); }
  // The merge of merger ended: the contact lets it go.
  void ReleaseMerger(CHiddenContactMerger* merger);
  // Nothing but content-free blanks in the names and company, and no display number.
  bool HasContent() const;

  // Presence, remote calls, the new-history count.
  bool UpdatePresence();
  bool UpdateRemoteCallsState();
  void RefreshPresence();
  int32_t GetPresenceState() const { return presenceState_; }
  int32_t GetRemoteCallsState() const { return remoteCallsState_; }
  // The state held after a phone's state p: the higher rank wins, ties keep the held one,
  // states above 8 have no rank.
  static int32_t CombinePresence(int32_t held, int32_t phone);
  void IncrementNewCount() override;
  void DecrementNewCount() override {}
  bool SetNewCount(int32_t count) override;
  // The filter of the contact's new call, message and file-transfer rows; null without one.
  XHistory::Filter* CreateNewCountFilter() override;
  bool UpdateNewCount();
  // Sets the status of the contact's rows and recounts ("historyChangeStatus").
  bool ChangeHistoryStatus(int32_t status);
  // Moves the history rows of record from to record to (optionally only those of phone's
  // number) through filter.
  static bool MoveHistory(XContact::Contact* from, XContact::Contact* to, XHistory::Filter* filter, CPhone* phone);
  static bool MovePhoneHistory(XContact::Contact* from, CContactPhone* contactPhone, XContact::Contact* to,
                               XHistory::Filter* filter, CPhone* phone);

  // The call's face.
  void AddRefContact() override { AddRef(); }
  void ReleaseContact() override { Release(); }
  void SetNameParts(const std::u16string& first, const std::u16string& middle, const std::u16string& last) override;
  std::u16string GetFirstName() const override { return GetNameFirst(); }
  std::u16string GetMiddleName() const override { return GetNameMiddle(); }
  std::u16string GetLastName() const override { return GetNameLast(); }
  void AddCallPhone(const std::u16string& number, const std::u16string& accountId) override;
  CVariant GetAPIValue() override { return CVariant(this); }

  // The face a history row's common part keeps: the store identifier, the key, the service.
  std::u16string GetHistoryStoreIdent() const override { return GetId(); }
  std::u16string GetHistoryKeptIdent() const override { return GetKey(); }
  bool HasContactService() const override { return GetService() != nullptr; }

  // The start of every log line about the contact: "Contact (<id>) (<name>".
  std::u16string LogPrefix() const;

 private:
  void Construct();
  int LoadPendingEdits();
  int WritePendingEdits();
  void FinishSave(bool resubscribe);

  int32_t presenceState_ = 0;                  // combined over the phones; NOT_AVAILABLE at first
  int32_t remoteCallsState_ = 0;               // highest over the phones' subscriptions
  bool selected_ = false;                      // the contact list's mark; never stored
  CPropertyIdent ident_;                       // generated; the key's last fallback
  XContact::Contact* storeContact_ = nullptr;  // one store reference for the contact's life
  TRefCountPtr<CContactService> service_;      // empty for contacts of the phone
  CContactPhones phones_;
  CContactGroups groups_;
  CContactAddresses addresses_;
  CContactAvatars avatars_;
  bool silent_;  // reports only save results and "updated"
  bool hiddenSetByApi_ = false;
  bool keepHistoryOnRemove_ = false;
  CContactPendingEdits pending_;
  TRefCountPtr<CHiddenContactMerger> merger_;  // while a history merge runs
  bool mergeAgain_ = false;                    // saved again meanwhile: another merge follows
};

CAPIClass* GetContactClass(uint64_t typeKey);
// The display name of a record's name part: display name, else first, middle and last name
// joined with single spaces, else the company; empty when all are.
std::u16string GetContactNameText(XContact::Contact* record);
