// The common part of a history row's objects; see HistoryDetailCommon.h.
#include "app/history/HistoryDetailCommon.h"

#include <utility>

#include "app/history/HistoryRecord.h"

CHistoryDetailCommon::CHistoryDetailCommon(CPhone* phone, std::u16string number)
    : CPhoneAwareClass(phone), number_(std::move(number)) {}

CHistoryDetailCommon::~CHistoryDetailCommon() { SetContact(nullptr); }

void CHistoryDetailCommon::SetTextMessage(IHistoryMessage* message) {
  message_ = message;
  TRefCount* counted = dynamic_cast<TRefCount*>(message);
  messageCounted_ = counted != nullptr;
  messageAlive_ = counted;
}

IHistoryMessage* CHistoryDetailCommon::GetTextMessage() const {
  if (messageCounted_ && !messageAlive_.IsAlive()) return nullptr;
  return message_;
}

void CHistoryDetailCommon::SetContact(IHistoryContact* contact) {
  if (contact == contact_) return;
  TRefCount* counted = dynamic_cast<TRefCount*>(contact);
  if (counted) counted->AddRef();
  TRefCount* old = contactCount_;
  contact_ = contact;
  contactCount_ = counted;
  if (old) old->Release();
}
