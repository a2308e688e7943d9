// The one rule by which a call, a text or an SMS whose address names no contact finds its
// contact among those that hold the address, and by which an account's subscriptions and a
// contact's merge of hidden contacts tell one address from another. The call search, the
// text search, the subscriptions and the text messages all use it: a call and a text of one
// number went to two contacts when each kept an order of its own. Application thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/RefCount.h"
#include "xservice/contact/XContact.h"

class CAccount;
class CContact;
class CContactPhone;
class CContactService;

// The SIP domain the account's bare users are at (empty for another protocol or none).
std::u16string PeerDomainOf(const CAccount* account);

// One address as the lookups on one account compare it.
struct PeerLookup {
  PeerLookup(CPhone* phone, const std::u16string& address, CAccount* account);

  // Whether the phone entry holds the address (a hidden entry, an old number, holds none).
  bool HeldBy(const CContactPhone& phone) const;
  // The store's filter for the contacts with a phone in one of the forms (one reference),
  // or null for an empty address, which would match every contact.
  XContact::Filter* CreateFilter(bool hiddenOnly) const;

  std::u16string key;                 // PeerAddressKey
  std::vector<std::u16string> forms;  // PeerAddressForms
  std::u16string domain;
  std::u16string region;
  CAccount* account;  // not counted; may be null
};

// The key of a phone entry's number on the account it is watched through (else the one it
// dials through).
std::u16string PeerKeyOf(const CContactPhone& phone);

// Where a contact that holds the address stands among the others: a contact that is not
// hidden before a hidden one (made for the number before anyone saved it), then one whose
// phone of the address is watched through the lookup's account (a text can be answered from
// it), then by the position of its contact service in the phone's list, then by its store
// identifier (numbers by value).
struct ContactRank {
  bool hidden = true;
  bool watched = false;
  size_t service = static_cast<size_t>(-1);
  std::u16string id;
};
ContactRank RankOf(CPhone* phone, XContact::Contact* record, CContactService* service, const PeerLookup& lookup);
bool RanksBefore(const ContactRank& a, const ContactRank& b);

// The contacts a search for a number found, each with its service (one reference each): the
// call search and the text search collect them and take the one the rule picks.
class CFoundContacts {
 public:
  using Found = std::pair<XContact::Contact*, XContact::Service*>;

  CFoundContacts() = default;
  CFoundContacts(const CFoundContacts&) = delete;
  CFoundContacts& operator=(const CFoundContacts&) = delete;
  ~CFoundContacts() { Clear(); }

  void Add(XContact::Contact* record, XContact::Service* service);
  void Clear();
  bool empty() const { return found_.empty(); }
  std::vector<Found>::const_iterator begin() const { return found_.begin(); }
  std::vector<Found>::const_iterator end() const { return found_.end(); }
  // The contact the rule picks among them, or null when none was found: from, the contact
  // the call or text was made from, when it keeps the address (KeepsAddress), else the one
  // ranked first. A record nobody holds an object for (a hidden contact a call made, its call
  // gone) is found as well and gets one: passed over, its number got a second hidden contact.
  TRefCountPtr<CContact> Choose(CPhone* phone, const PeerLookup& lookup, CContact* from = nullptr) const;

 private:
  std::vector<Found> found_;
};

// The contact's phone entry of the address, or null.
TRefCountPtr<CContactPhone> PhoneOfAddress(CContact& contact, const PeerLookup& lookup);

// Whether the contact a call or a text was made from keeps the address: a contact a service
// keeps, not hidden, with a phone of the address. Another contact of the same number ranked
// before it took its call when the peer's answer named the number ("changed_contact").
bool KeepsAddress(CContact* contact, const PeerLookup& lookup);

// Deletes a hidden contact whose history moved to a contact of the same number; its phone
// entries leave their subscriptions, which fed it the number's texts after it was gone.
void ForgetHiddenContact(XContact::Contact* record);
