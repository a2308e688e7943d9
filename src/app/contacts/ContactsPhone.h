// IContactsPhone: what the contact objects ask of the phone that owns them besides its
// contact events: the history service their counts and moves run on and the region that
// phone numbers are normalised for. The contact library sits below the phone, so it reaches
// the phone through this face, which the phone implements. Application thread only.
#pragma once

#include <string>
#include <vector>

#include "app/framework/RefCount.h"

class CAccount;
class CHistoryService;
class CPhone;
class CTextMessage;
class IContactEventHandler;

class IContactsPhone {
 public:
  // The phone's history service; null while the phone has none.
  virtual CHistoryService* GetContactHistoryService() = 0;
  // The two-letter country code numbers are normalised for.
  virtual std::u16string GetContactRegion() = 0;
  // The account of that identifier; null when there is none.
  virtual TRefCountPtr<CAccount> FindContactAccount(const std::u16string& ident) = 0;
  // The phone's accounts in list order, each held.
  virtual std::vector<TRefCountPtr<CAccount>> GetContactAccounts() = 0;
  // The identifier of the phone's default account (the setting, which may name none).
  virtual std::u16string GetDefaultAccountIdent() = 0;
  // A chat message of a contact arrived: the shell draws the user's attention as the chat
  // options say, and the new-message sound plays.
  virtual void OnContactMessageArrived() = 0;
  // A sent text whose subscription stopped while its answer is still to come: the phone holds
  // it until ReleaseAnsweredText (the answer came) or its own end, so the answer is still told.
  virtual void KeepTextUntilAnswered(CTextMessage* message) = 0;
  virtual void ReleaseAnsweredText(CTextMessage* message) = 0;

 protected:
  ~IContactsPhone() = default;
};

// Null for a null phone, or a phone without these faces.
IContactsPhone* GetContactsPhone(CPhone* phone);
IContactEventHandler* GetContactEventHandler(CPhone* phone);
// The phone's history service; null without one.
CHistoryService* GetContactHistory(CPhone* phone);
