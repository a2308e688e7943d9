#include "app/call/Call.h"

#include <utility>

#include "app/account/Account.h"
#include "app/call/CallPhone.h"
#include "app/call/RemoteCall.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/media/Sound.h"
#include "app/options/Codecs.h"
#include "app/options/GeneralOptions.h"
#include "xservice/history/XHistory.h"

ICallPhone* GetCallPhone(CPhone* phone) { return dynamic_cast<ICallPhone*>(GetPhoneServices(phone)); }

namespace {

constexpr char kSource[] = "Call";

template <class T>
TRefCountPtr<T> Counted(T* object) {
  object->AddRef();
  return TRefCountPtr<T>::Adopt(object);
}

}  // namespace

CCall::CCall(CPhone* phone, CAccount* acc, ICallContactObject* c, XWrapperImp::ICallControl* control, Party party)
    : CPhoneAwareClass(phone), CAPIObject(GetCallClass(APITypeKey<CCall>())), callControl(control),
      timerGroup(NewTimerGroupKey()), error(Counted(new CDetailedError())), name(std::move(party.name)),
      number(std::move(party.number)), remoteHost(std::move(party.host)), dnid(std::move(party.dnid)), account(acc),
      contact(c), audioChannel(phone, 0), videoChannel(phone, 1) {
  if (ICallPhone* p = Phone()) {
    const CGeneralOptions& general = p->GetGeneralOptions();
    recordNewFileAfterUnhold = general.recordNewFileAfterUnhold.GetValue();
    recordSingleFile = general.recordSingleFile.GetValue();
  }
  creationTime = GetLocalTimeNow();
  startTime = creationTime;
}

CCall::CCall(CPhone* phone, CAccount* acc, ICallContactObject* c, const std::u16string& num, bool video,
             const std::u16string& dialled)
    : CCall(phone, acc, c, nullptr, Party{num, {}, {}, {}}) {
  origin = EORIGIN_LOCAL;
  state = ECALL_STATE_DIALING;
  ident.Generate();
  incomingVideoRequest = outgoingVideoRequest = video;
  XWrapperImp::ICallControl* created = nullptr;
  if (account && account->userControl) {
    const std::string target = U16ToUTF8(dialled.empty() ? number : dialled);
    XWrapperImp::IUserControl& user = *account->userControl;
    if (video) {
      user.CreateVideoCall(target.c_str(), this, &created);
    } else {
      user.CreateCall(target.c_str(), this, &created);
    }
  }
  // The first history rows once the engine has the call: its INVITE goes out while they are
  // written, not after. The engine's events about the call wait in the application thread's
  // queue until this returns, so none of them finds the call without its row.
  if (ICallPhone* p = Phone()) p->OnOutgoingCallCreated(this);
  callControl.reset(created);
  OnControlCreated(created != nullptr);
}

CCall::CCall(CPhone* phone, CAccount* acc, ICallContactObject* c, XWrapperImp::ICallControl* control,
             const std::u16string& num, const std::u16string& displayName, const std::u16string& host,
             const std::u16string& called)
    : CCall(phone, acc, c, control, Party{num, displayName, host, called}) {
  origin = EORIGIN_REMOTE;
  if (ICallPhone* p = Phone()) p->OnIncomingCallCreated(this);
  state = ECALL_STATE_RINGING;
  ident.Generate();
  if (callControl) {
    if (account) EnableZrtp(*callControl);
    callControl->SetHandler(this);
  }
  if (!account || account->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) RunUrlActions();
  Log(eLogLevelDebug, u"created.");
}

CCall::CCall(CPhone* phone, CAccount* acc, ICallContactObject* c, CCall* referring, const std::u16string& num,
             const std::u16string& displayName)
    : CCall(phone, acc, c, nullptr, Party{num, displayName, {}, {}}) {
  origin = EORIGIN_LOCAL;
  transferCall = TRefCountPtr<CCall>(referring);
  if (ICallPhone* p = Phone()) p->OnTransferCallCreated(this);
  isTransferTarget = true;
  if (account && referring && referring->callControl) EnableZrtp(*referring->callControl);
  ident.Generate();
  Log(eLogLevelDebug, u"created.");
}

CCall::CCall(CPhone* phone, CAccount* acc, ICallContactObject* c, CRemoteCall* remoteCall)
    : CCall(phone, acc, c, nullptr,
            Party{remoteCall != nullptr ? remoteCall->GetRemoteParticipantPeerNumber() : std::u16string(),
                  remoteCall != nullptr ? remoteCall->GetRemoteParticipantPeerName() : std::u16string(),
                  {},
                  {}}) {
  origin = EORIGIN_LOCAL;
  state = ECALL_STATE_DIALING;
  if (ICallPhone* p = Phone()) p->OnOutgoingCallCreated(this);
  ident.Generate();
  XWrapperImp::ICallControl* created = nullptr;
  XWrapperImp::IRemoteCall* dialog = remoteCall != nullptr ? remoteCall->GetControl() : nullptr;
  // The engine takes only an early dialog in which the watched party is called; it refuses
  // any other, and the call then has no control.
  if (dialog != nullptr && account && account->userControl)
    dialog->TakeCall(account->userControl.get(), this, &created);
  callControl.reset(created);
  OnControlCreated(created != nullptr);
}

CCall::~CCall() {
  if (callControl) callControl->SetVideoFrameIYUVCbk(nullptr);
  StopOutgoingVideo();
  StopIncomingVideo();
  // No later engine event may reach this call through the account's engine user.
  ICallPhone* phone = Phone();
  if (account && phone && phone->HasAccount(account.Get()) && account->userControl)
    account->userControl->CancelRequestOnce(this);
  if (historyRow) historyRow->Release();
  Log(eLogLevelDebug, u"destroyed.");
  RemoveTimerEventsByGroup(timerGroup);
}

TRefCountPtr<CCall> ICallPhone::TakeRemoteCall(CRemoteCall*, const CVariant&) { return {}; }

void CCall::OnContactFound(ICallContactObject* found) {
  ICallPhone* phone = Phone();
  if (found != nullptr) {
    contact = CCallContactRef(found);
  } else {
    // The contact made for the call stays, as a hidden stored copy.
    if (contact) contact->SetHidden(true);
    contact = phone && contact ? phone->StoreContactCopy(contact.Get()) : CCallContactRef();
  }
  if (const TRefCountPtr<ICallContactSearch> search = contactSearch.Lock()) searchNumber = search->GetNumber();
  if (phone) phone->OnCallContactReplaced(this);
  LogApp(kSource, __LINE__, eLogLevelInfo,
         found != nullptr ? Concat(u"Call ", ident.GetValue(), u" found contact ", found->GetId())
                          : Concat(u"Call ", ident.GetValue(), u" failed to find a contact"));
  SendContactToNarvio();
}

void CCall::OnContactChanged(ICallContactObject* changed) {
  if (changed == nullptr) {
    LogApp(kSource, __LINE__, eLogLevelInfo, Concat(u"Call ", ident.GetValue(), u" failed to change contact"));
    return;
  }
  if (const TRefCountPtr<ICallContactSearch> search = contactSearch.Lock()) searchNumber = search->GetNumber();
  if (!contact || contact->GetId() != changed->GetId()) {
    contact = CCallContactRef(changed);
    if (ICallPhone* phone = Phone()) phone->OnCallContactChanged(this);
  }
  LogApp(kSource, __LINE__, eLogLevelInfo,
         Concat(u"Call ", ident.GetValue(), u" changed contact to ", contact->GetId()));
}

ICallContactObject* CCall::GetContact() const { return contact.Get(); }

std::u16string CCall::GetDurationText() const { return FormatDuration(startTime, GetLocalTimeNow()); }
int64_t CCall::GetDurationSeconds() const { return DurationSeconds(startTime, GetLocalTimeNow()); }
int64_t CCall::GetDurationMilliseconds() const { return DurationMilliseconds(startTime, GetLocalTimeNow()); }

std::u16string CCall::GetStateText() const {
  if (isHold) return u"On hold";
  if (isRemoteHold) return u"Remote hold";
  switch (state) {
    case ECALL_STATE_UNKNOWN: return u"Unknown";
    case ECALL_STATE_DIALING: return u"Dialing";
    case ECALL_STATE_RINGING: return u"Ringing";
    case ECALL_STATE_EARLY_MEDIA: return u"Early media";
    case ECALL_STATE_ESTABLISHED: return u"Established";
    case ECALL_STATE_DISCONNECTED: return u"Disconnected";
    default: return {};
  }
}

std::u16string CCall::GetAccountName() const { return account ? account->name.GetValue() : std::u16string(); }
std::u16string CCall::GetErrorText() const { return error ? error->text.GetValue() : std::u16string(); }

void CCall::RunUrlActions() {
  if (ICallPhone* phone = Phone()) phone->RunCallUrlActions(this);
}

void CCall::OnCodecInfo(int32_t) {}

void CCall::OnEarlyMedia(int32_t) {
  state = ECALL_STATE_EARLY_MEDIA;
  if (ICallPhone* phone = Phone()) phone->OnCallEarlyMedia(this);
  RunUrlActions();
}

// The codec's name, from the phone's codec list (empty for a codec it does not know), goes
// to the call's history row as the local or remote audio or video codec.
void CCall::OnCodecSelected(int32_t codec, int32_t local, int32_t video, int32_t, int32_t) {
  CCallChannel& channel = video != 0 ? videoChannel : audioChannel;
  (local != 0 ? channel.localCodecId : channel.remoteCodecId) = codec;
  ICallPhone* phone = Phone();
  if (!phone) return;
  const TRefCountPtr<CCodec> known = phone->GetGlobalCodecs().FindCodec(static_cast<CodecEnum_tag>(codec));
  const uint32_t code =
      video != 0 ? (local != 0 ? 0x10003500u : 0x10003600u) : (local != 0 ? 0x10003300u : 0x10003400u);
  phone->AddCallHistory(this, code, CVariant(known ? known->name.GetValue() : std::u16string()));
}

void CCall::OnRemoteCodecList(uint8_t, const int32_t* codecIds) {
  if (codecIds == nullptr || !account || origin != EORIGIN_REMOTE || state == ECALL_STATE_ESTABLISHED) return;
  for (const int32_t* id = codecIds; *id != -1; ++id) {
    const TRefCountPtr<CCodec> codec = account->codecs.FindCodec(static_cast<CodecEnum_tag>(*id));
    if (codec && (codec->capabilities & CCodec::eCapVideo) != 0) {
      Log(eLogLevelDebug, u"video offered codec.");
      isVideoOffered = true;
      CAPIProviderManager::GetInstance().FireCallback(eAPICallbackVideoStream, {CVariant(u"offered"), CVariant(this)});
      return;
    }
  }
  isVideoOffered = false;
}

ICallPhone* CCall::Phone() const { return GetCallPhone(GetPhone()); }

void CCall::EnableZrtp(XWrapperImp::ICallControl& control) {
  // Only switched on: the engine answers a switch-off on an account without ZRTP with an error
  // line, and a new engine call has ZRTP off already.
  if (account->optionsZRTP.enable.GetValue()) control.EnableZrtp(true);
}
void CCall::OnControlCreated(bool created) {
  if (!created) {
    Log(eLogLevelDebug, Concat(u"initialization failed. Account: ", GetAccountName()));
    return;
  }
  if (account && callControl) EnableZrtp(*callControl);
  if (account && account->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) RunUrlActions();
  Log(eLogLevelDebug, u"created.");
}

void CCall::Log(int level, const std::u16string& text) const {
  LogApp(kSource, __LINE__, level, Concat(u"Call (", ident.GetValue(), u") (", number, u") ", text));
}
