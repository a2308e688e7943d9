// CContactSubscription: the peer events that bring something in, a chat message, a dialog of
// the watched party (a remote call), and the ones only traced. Application thread only.
#include <string>

#include "app/call/CallPhone.h"
#include "app/call/RemoteCall.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "ContactSubscription";
constexpr int32_t kDialogTerminated = 4;

// The caller passes its own __LINE__, so a log entry points at the event that wrote it and not at
// this helper.
void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

std::u16string Trim(const std::u16string& text) {
  // Text of blanks alone gives an empty result here, so the search from the end below is sure to
  // find a character. For " a b " first is 1 and the last is 3, which keeps the 3 characters "a
  // b".
  const size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u" \t") - first + 1);
}

}  // namespace

// A chat text: the media type "text/plain" in any letter case, its parameters aside, with no
// charset or UTF-8 (servers and clients add ";charset=UTF-8"; dropping those lost messages).
bool IsChatText(const std::u16string& contentType) {
  // Without a semicolon this is npos: the substr below then takes the whole text and the parameter
  // loop never runs.
  const size_t semicolon = contentType.find(u';');
  if (U16ToLower(Trim(contentType.substr(0, semicolon))) != u"text/plain") return false;
  size_t at = semicolon;
  while (at != std::u16string::npos) {
    const size_t next = contentType.find(u';', at + 1);
    // For "text/plain;a=b;charset=utf-8" the first round has at 10 and next 14, so 3 characters,
    // "a=b", are taken; the last parameter runs to the end of the text.
    const std::u16string parameter =
        Trim(contentType.substr(at + 1, next == std::u16string::npos ? next : next - at - 1));
    const size_t equals = parameter.find(u'=');
    // A parameter with another name, or with no equals sign, is passed over and doesn't decide the
    // result.
    if (equals != std::u16string::npos && U16ToLower(Trim(parameter.substr(0, equals))) == u"charset") {
      std::u16string charset = U16ToLower(Trim(parameter.substr(equals + 1)));
      // The size check keeps a lone quote from counting as both the opening and the closing one,
      // where size minus 2 would wrap round.
      if (charset.size() >= 2 && charset.front() == u'"' && charset.back() == u'"')
        charset = charset.substr(1, charset.size() - 2);
      if (charset != u"utf-8" && charset != u"utf8") return false;
    }
    at = next;
  }
  return true;
}

void CContactSubscription::OnMessageReceived(const char* from, const char* name, const char* contentType,
                                             int32_t length, const uint8_t* data) {
  if (!Feature(u"chat")) return;
  const std::u16string type = UTF8ToU16(contentType);
  if (!IsChatText(type)) {
    Debug(__LINE__, Concat(Describe(), u" drops a message of type (", type, u")."));
    return;
  }
  // A length from the engine is trusted only when it is not negative and there are bytes.
  const std::string body = data != nullptr && length > 0
                               ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))
                               : std::string();
  // The message gets the type as it was received, parameters and letter case included; the
  // lower-case form serves only the comparison in IsChatText.
  const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(GetPhone(), this, type, UTF8ToU16(body));
  const std::u16string address = UTF8ToU16(from);
  const std::u16string shown = UTF8ToU16(name);
  // A sender without a display name is shown by its address.
  message->OnReceived(shown.empty() ? address : shown, address);
  if (IContactsPhone* phone = GetContactsPhone(GetPhone())) phone->OnContactMessageArrived();
}

void CContactSubscription::OnMessageSent(int32_t, const void*) {
  if (Feature(u"chat")) Debug(__LINE__, u"OnPeerMessageSent");
}

void CContactSubscription::OnMessageFailed(int32_t, const void*, int32_t) {
  if (Feature(u"chat")) Debug(__LINE__, u"OnPeerMessageFailed");
}

void CContactSubscription::OnChatAcceptTypes(const char* const*) {
  if (Feature(u"chat")) Debug(__LINE__, u"OnContactChatAcceptTypes");
}

void CContactSubscription::OnDialogStatus(XWrapperImp::IRemoteCall* dialog, const qtx_peer_dialog_status* status) {
  // This counted reference keeps the call alive after it leaves remoteCalls_, for the log and the
  // removal notice at the end.
  TRefCountPtr<CRemoteCall> found;
  for (const TRefCountPtr<CRemoteCall>& call : remoteCalls_)
    if (call->GetControl() == dialog) found = call;
  if (!status || !Feature(u"blf")) {
    // A dialog control nobody keeps would stay registered for good.
    if (!found) XWrapperImp::ReleaseControl(dialog);
    return;
  }
  // A dialog first heard of when it has already ended never becomes a call, so no created or
  // removed notice goes out for it.
  if (!found) {
    if (status->state == kDialogTerminated) {
      XWrapperImp::ReleaseControl(dialog);
      return;
    }
    const TRefCountPtr<CRemoteCall> call = MakeCounted<CRemoteCall>(GetPhone(), this, dialog);
    remoteCalls_.push_back(call);
    // The status is applied before the notice, so whoever handles the creation finds the call
    // listed and already updated.
    call->Update(*status);
    Debug(__LINE__, Concat(u"Remote call dialog added (", number_, u") remote participant (",
                           call->GetRemoteParticipantPeerNumber(), u")."));
    NotifyRemoteCall(&ICallPhone::OnRemoteCallCreated, call.Get());
    return;
  }
  // The last status is applied too, before the call is taken out. An ending dialog gives only the
  // removed notice, not a state change as well.
  found->Update(*status);
  if (status->state != kDialogTerminated) {
    NotifyRemoteCall(&ICallPhone::OnRemoteCallStateChanged, found.Get());
    return;
  }
  // The call leaves the list before the notice, so a handler that reads the list no longer finds
  // it there.
  TakeOutEvery(remoteCalls_, found.Get());
  Debug(__LINE__, Concat(u"Remote call dialog removed (", number_, u") remote participant (",
                         found->GetRemoteParticipantPeerNumber(), u")."));
  NotifyRemoteCall(&ICallPhone::OnRemoteCallRemoved, found.Get());
}
