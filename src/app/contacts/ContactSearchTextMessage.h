// CContactSearchTextMessage: a chat message that arrived for an account from a peer no
// contact subscription claims. It looks in every ready contact service for the contacts
// with a phone of the sender's number and gives the message to the one the rule of
// ContactOfNumber.h picks; when none has it, a hidden contact of the local service, named
// after the sender and with an IP-phone entry mapped to the account, receives it.
// Application thread.
#pragma once

#include <string>

#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactSearch.h"

class CAccount;
class CContact;
class CContactPhone;

class CContactSearchTextMessage : public CContactSearch {
 public:
  struct MessageInfo {
    MessageInfo(std::string number, std::string displayName, std::string contentType, std::string body);
    std::string number;  // the sender as the account names it (PeerAddressAt): its user, or its address
    std::string displayName;
    std::string contentType;
    std::string body;            // may hold zero bytes
    std::u16string displayText;  // the display name, else the number, else "<anonymous>"
    int32_t kind = 0;            // eTextMessageKind_tag: a chat message or an SMS
  };

  CContactSearchTextMessage(CPhone* phone, CAccount* account, MessageInfo&& message);
  ~CContactSearchTextMessage() override;

  // Over every ready service; false for an empty number (it would match every contact) or a
  // filter that cannot be made.
  bool Start(const std::u16string& number);
  bool StartInService(CContactService* service, const std::u16string& number);

  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnSearchFinished() override;

 private:
  PeerLookup Lookup() const;
  XContact::Filter* NumberFilter(const std::u16string& number);
  // The message to the contact the rule picks among those found; false when none has a phone
  // of the number.
  bool DeliverToFound();
  // The new phone of contact (held by the contact's list), or null.
  CContactPhone* AddHiddenPhone(CContact* contact);
  void CreateTextMessage(CContact* contact, CContactPhone* contactPhone);

  MessageInfo message_;
  TWeakPtr<CAccount> account_;
  CFoundContacts found_;
};
