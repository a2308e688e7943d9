// The remote call (RemoteCall.h): the dialog reports applied, the far party's contact lookup
// and the API class with "takeCall".
#include "app/call/RemoteCall.h"

#include <utility>
#include <vector>

#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "utils/base/unicode.h"

namespace {

constexpr char kSource[] = "RemoteCall";

// Well-formed UTF-8: the decoder's sequences, without over-long forms, surrogates or values
// above U+10FFFF, which it lets through.
bool IsWellFormedUTF8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  for (size_t at = 0; at < text.size();) {
    size_t length = 4;
    uint32_t value = 0;
    if (qtx::utils::DecodeUtf8(bytes + at, &length, &value) != 0 || length == 0 || length > 4) return false;
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

// A text of the dialog report: empty for a null pointer or ill-formed UTF-8.
std::u16string ReportText(const char* text) {
  if (text == nullptr) return {};
  const std::string bytes(text);
  return IsWellFormedUTF8(bytes) ? UTF8ToU16(bytes) : std::u16string();
}

// Dialog-info state (0 trying .. 5 other) to the remote call's state; -1 leaves it.
int32_t MappedState(int32_t dialogState) {
  switch (dialogState) {
    case 0:
    case 1:
    case 2: return EREMOTE_CALL_STATE_RINGING;
    case 3: return EREMOTE_CALL_STATE_ESTABLISHED;
    case 4:
    case 5: return EREMOTE_CALL_STATE_NOT_AVAILABLE;
    default: return -1;
  }
}

}  // namespace

CRemoteCall::CRemoteCall(CPhone* phone, IRemoteCallSubscription* subscription, XWrapperImp::IRemoteCall* control)
    : CAPIObject(GetRemoteCallClass(APITypeKey<CRemoteCall>())), CPhoneAwareClass(phone), subscription_(subscription),
      control_(control) {}

CRemoteCall::~CRemoteCall() = default;

ICallContacts* CRemoteCall::Contacts() const {
  ICallPhone* phone = GetCallPhone(GetPhone());
  return phone != nullptr ? phone->GetCallContacts() : nullptr;
}

TRefCountPtr<CAccount> CRemoteCall::GetAccount() const {
  const TRefCountPtr<IRemoteCallSubscription> subscription = subscription_.Lock();
  return subscription ? TRefCountPtr<CAccount>(subscription->GetAccount()) : TRefCountPtr<CAccount>();
}

CCallContactEntry CRemoteCall::ContactEntry() const {
  const TRefCountPtr<CAccount> account = GetAccount();
  return {remoteParticipantPeerName_, remoteParticipantPeerNumber_,
          account ? account->ident.GetValue() : std::u16string()};
}

CCallContactRef CRemoteCall::MakeInterimContact() const {
  ICallContacts* contacts = Contacts();
  return contacts != nullptr ? contacts->CreateInterimContact(ContactEntry()) : CCallContactRef();
}

void CRemoteCall::Update(const qtx_peer_dialog_status& status) {
  if (const int32_t mapped = MappedState(status.state); mapped >= 0) state_ = mapped;
  takeOverPossible_ = status.takeOver != 0;
  direction_ = status.direction;
  // The watched party's own texts keep the first non-empty values they were given.
  if (localParticipantPeerName_.empty()) localParticipantPeerName_ = ReportText(status.localName);
  if (localParticipantPeerNumber_.empty()) localParticipantPeerNumber_ = ReportText(status.localNumber);
  remoteParticipantPeerName_ = ReportText(status.remoteName);

  std::u16string number = ReportText(status.remoteNumber);
  if (number != remoteParticipantPeerNumber_) {
    remoteParticipantPeerNumber_ = std::move(number);
    // The lookup of the previous number would report a contact for a party no longer here.
    if (pendingSearch_) pendingSearch_->Cancel();
    pendingSearch_.Reset();
    contact_ = MakeInterimContact();
    if (ICallContacts* contacts = Contacts()) {
      TRefCountPtr<ICallContactSearch> search = contacts->CreateContactSearch(this);
      if (search && search->Start(remoteParticipantPeerNumber_)) pendingSearch_ = std::move(search);
    }
  }
  if (!contact_) {
    Log(eLogLevelError, u"Remote call with an empty peer number");
    contact_ = MakeInterimContact();
  }
}

void CRemoteCall::OnContactFound(ICallContactObject* found) {
  const TRefCountPtr<CRemoteCall> keep(this);  // the lookup may hold the last reference
  if (found != nullptr) {
    contact_ = CCallContactRef(found);
  } else {
    ICallContacts* contacts = Contacts();
    contact_ = contacts != nullptr ? contacts->CreateHiddenContact(ContactEntry()) : CCallContactRef();
  }
  if (const TRefCountPtr<IRemoteCallSubscription> subscription = subscription_.Lock())
    subscription->NotifyRemoteCall(&ICallPhone::OnRemoteCallContactReplaced, this);
  pendingSearch_.Reset();
}

bool CRemoteCall::CanTakeCall() const {
  const TRefCountPtr<CAccount> account = GetAccount();
  if (!account) return false;
  switch (account->remoteCallsPickupMode.GetValue()) {
    case EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT: return true;
    case EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO: return takeOverPossible_;
    default: return false;
  }
}

void CRemoteCall::APITakeCall(TAPIMethodContext& context) {
  if (context.arguments.size() < 2) {
    context.result = CVariant(eAPIResultTooFewArguments);
    return;
  }
  if (context.arguments[1].GetType() != CVariant::SCRIPTOBJECT) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const TRefCountPtr<CRemoteCall> keep(this);
  TRefCountPtr<CCall> call;
  ICallPhone* phone = GetCallPhone(GetPhone());
  if (phone != nullptr && subscription_.IsAlive()) call = phone->TakeRemoteCall(this, context.arguments[0]);
  const std::vector<CVariant> answer =
      call ? std::vector<CVariant>{CVariant(0), CVariant(call.Get())} : std::vector<CVariant>{CVariant(1), CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
  context.result = answer[0];
}

void CRemoteCall::Log(int level, const std::u16string& text) const {
  const TRefCountPtr<IRemoteCallSubscription> subscription = subscription_.Lock();
  LogApp(kSource, __LINE__, level,
         Concat(u"Remote call (", subscription ? subscription->GetNumber() : std::u16string(), u") ", text));
}

CRemoteCall* RemoteCallOfVariant(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<CRemoteCall*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

CAPIClass* GetRemoteCallClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CRemoteCall;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"state", NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetState()); }));
    c->AddProperty(u"direction", NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetDirection()); }));
    c->AddProperty(u"account", NewReadOnlyAccessor<C>([](C& o) {
                     const TRefCountPtr<CAccount> account = o.GetAccount();
                     return account ? CVariant(account.Get()) : CVariant();
                   }));
    c->AddProperty(u"canTakeCall", NewReadOnlyAccessor<C>([](C& o) { return CVariant::FromBool(o.CanTakeCall()); }));
    c->AddProperty(u"contact", NewReadOnlyAccessor<C>([](C& o) {
                     ICallPhone* phone = GetCallPhone(o.GetPhone());
                     ICallContacts* contacts = phone != nullptr ? phone->GetCallContacts() : nullptr;
                     if (contacts == nullptr || o.GetContact() == nullptr)
                       return CVariant::Make(CVariant::SCRIPTOBJECT, 0);
                     return contacts->GetContactValue(o.GetContact());
                   }));
    c->AddProperty(u"localParticipantPeerName",
                   NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetLocalParticipantPeerName()); }));
    c->AddProperty(u"localParticipantPeerNumber",
                   NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetLocalParticipantPeerNumber()); }));
    c->AddProperty(u"remoteParticipantPeerName",
                   NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetRemoteParticipantPeerName()); }));
    c->AddProperty(u"remoteParticipantPeerNumber",
                   NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetRemoteParticipantPeerNumber()); }));
    c->AddMethod(u"takeCall", new CMethod<C>(&C::APITakeCall));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
