// CTextMessage: one instant message exchanged with a contact, as the API object the "contact"
// callback hands to the user interface with "incoming_message" and "outgoing_message": its
// identifier, text, delivery state and detailed error. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

enum eTextMessageState_tag : int32_t {
  ETEXT_MESSAGE_PENDING = 0,
  ETEXT_MESSAGE_DONE_OK = 1,
  ETEXT_MESSAGE_DONE_FAILED = 2,
};
enum eTextMessageKind_tag : int32_t { ETEXT_MESSAGE_KIND_CHAT = 0, ETEXT_MESSAGE_KIND_SMS = 1 };

class CTextMessage : public TRefCount, public CPhoneAwareClass, public CAPIObject {
 public:
  // A chat message of that content type (a received one, or one being sent).
  CTextMessage(CPhone* phone, std::u16string contentType, std::u16string text);
  // A message of kind to send, with a generated ident; chat messages are "text/plain".
  CTextMessage(CPhone* phone, int32_t kind, std::u16string text);
  ~CTextMessage() override;

  const std::u16string& GetIdent() const { return ident_.GetValue(); }
  const std::u16string& GetText() const { return text_; }
  const std::u16string& GetContentType() const { return contentType_; }
  int32_t GetState() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  int32_t GetKind() const { return kind_; }
  CDetailedError* GetError() const { return error_.Get(); }

  // The API method "release": gives up the one reference handed to the script side; a
  // second call does nothing. False when there was none left to give up.
  bool ReleaseScriptReference();
  // Counts the reference a script is handed with the message (see "release").
  void AddScriptReference();

 private:
  CPropertyIdent ident_;
  TRefCountPtr<CDetailedError> error_;
  std::u16string text_;
  std::u16string contentType_;
  int32_t state_ = ETEXT_MESSAGE_PENDING;
  int32_t kind_ = ETEXT_MESSAGE_KIND_CHAT;
  int32_t scriptReferences_ = 0;  // references handed out that "release" may give up
};

CAPIClass* GetTextMessageClass(uint64_t typeKey);
// The message as a SCRIPTOBJECT value holding a reference; an object-less one for none.
CVariant TextMessageValue(CTextMessage* message);
