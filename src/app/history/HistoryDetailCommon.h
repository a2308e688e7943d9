// CHistoryDetailCommon: what every object that shows one history row shares: the number the
// row was made for, the text message of a message row and the contact the row resolves to.
// The row holds it as its user data (one reference), attached by the history service when
// it creates a call or message row. Application thread only.
#pragma once

#include <string>

#include "app/framework/RefCount.h"

class IHistoryContact;
class IHistoryMessage;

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
  // Sets (one reference) or clears (null) the resolved contact.
  void SetContact(IHistoryContact* contact);
  IHistoryContact* GetContact() const { return contact_; }

 private:
  std::u16string number_;
  IHistoryMessage* message_ = nullptr;  // valid while messageAlive_ is, or when the message is not counted
  TWeakPtr<TRefCount> messageAlive_;
  bool messageCounted_ = false;
  IHistoryContact* contact_ = nullptr;  // counted through contactCount_ when it is a TRefCount
  TRefCount* contactCount_ = nullptr;
};
