// CTextMessage: construction, the API class and the script side's one releasable reference.
// Application thread only.
#include "app/contacts/TextMessage.h"

#include <memory>
#include <utility>

#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "xservice/history/XHistory.h"

namespace {

// A byte-order mark that opens a text marks its encoding and is none of its content; the
// history's store drops it (SQLite reads it as the mark of its UTF-16), so it goes here, for
// the event, the chat and the history alike.
std::u16string WithoutByteOrderMark(const std::u16string& text) {
  const bool marked = !text.empty() && text[0] == u'\uFEFF';
  return marked ? text.substr(1) : text;
}

}  // namespace

CTextMessage::CTextMessage(CPhone* phone, CContactSubscription* subscription, std::u16string contentType,
                           std::u16string text)
    : CPhoneAwareClass(phone), CAPIObject(GetTextMessageClass(APITypeKey<CTextMessage>())), ident_(u""),
      subscription_(subscription), error_(MakeCounted<CDetailedError>()), text_(WithoutByteOrderMark(text)),
      contentType_(std::move(contentType)) {}

CTextMessage::CTextMessage(CPhone* phone, CContactSubscription* subscription, int32_t kind, std::u16string text)
    : CTextMessage(phone, subscription, kind == ETEXT_MESSAGE_KIND_CHAT ? u"text/plain" : u"", std::move(text)) {
  kind_ = kind;
  ident_.Generate();
}

CTextMessage::~CTextMessage() {
  DetachHistory();
  for (XHistory::History* awaiting : awaiting_) awaiting->Release();
}

void CTextMessage::AddScriptReference() {
  AddRef();
  ++scriptReferences_;
}

bool CTextMessage::ReleaseScriptReference() {
  // Only what was handed out is given back: a script calling "release" twice must not free
  // a message the subscription or the history still uses.
  if (scriptReferences_ == 0) return false;
  --scriptReferences_;
  Release();
  return true;
}

CVariant TextMessageValue(CTextMessage* message) {
  return message ? CVariant(message) : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}

CAPIClass* GetTextMessageClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"ident", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetIdent()); }));
    c->AddProperty(u"text", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetText()); }));
    c->AddProperty(u"state", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetState()); }));
    c->AddProperty(u"error", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetError()); }));
    c->AddMethod(u"release",
                 new CMethod<CTextMessage>([](CTextMessage& m, TAPIMethodContext&) { m.ReleaseScriptReference(); }));
    AddCommonMethods<CTextMessage>(c.get());
    return c;
  }();
  return descriptor.get();
}
