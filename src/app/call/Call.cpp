#include "app/call/Call.h"

#include "app/accounts/Account.h"
#include "app/call/CallPhone.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSearchCall.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/options/GeneralOptions.h"
#include "app/framework/APIProviderManager.h"
#include "app/media/Sound.h"

ICallPhone* GetCallPhone(CPhone* phone) { return dynamic_cast<ICallPhone*>(GetPhoneServices(phone)); }

namespace {

constexpr char kSource[] = "Call";

template <class T>
TRefCountPtr<T> Counted(T* object) {
  object->AddRef();
  return TRefCountPtr<T>::Adopt(object);
}

}  // namespace

CCall::CCall(CPhone* phone, CAccount* acc, CContact* c, const std::u16string& num, bool video)
    : CPhoneAwareClass(phone),
      CAPIObject(GetCallClass(APITypeKey<CCall>())),
      timerGroup(NewTimerGroupKey()),
      number(num),
      account(acc),
      contact(c),
      audioChannel(phone, 0),
      videoChannel(phone, 1) {
  Init();
  origin = EORIGIN_LOCAL;
  state = ECALL_STATE_DIALING;
  if (ICallPhone* p = Phone()) p->OnOutgoingCallCreated(this);
  ident.Generate();
  incomingVideoRequest = outgoingVideoRequest = video;
  XWrapperImp::ICallControl* created = nullptr;
  if (account && account->userControl) {
    const std::string target = U16ToUTF8(number);
    XWrapperImp::IUserControl& user = *account->userControl;
    if (video) {
      user.CreateVideoCall(target.c_str(), this, &created);
    } else {
      user.CreateCall(target.c_str(), this, &created);
    }
  }
  callControl.reset(created);
  OnControlCreated(created != nullptr);
}

CCall::CCall(CPhone* phone, CAccount* acc, CContact* c, XWrapperImp::ICallControl* control,
             const std::u16string& num, const std::u16string& displayName, const std::u16string& host,
             const std::u16string& called)
    : CPhoneAwareClass(phone),
      CAPIObject(GetCallClass(APITypeKey<CCall>())),
      callControl(control),
      timerGroup(NewTimerGroupKey()),
      name(displayName),
      number(num),
      remoteHost(host),
      dnid(called),
      account(acc),
      contact(c),
      audioChannel(phone, 0),
      videoChannel(phone, 1) {
  Init();
  origin = EORIGIN_REMOTE;
  if (ICallPhone* p = Phone()) p->OnIncomingCallCreated(this);
  state = ECALL_STATE_RINGING;
  ident.Generate();
  if (callControl) {
    // The account's ZRTP switch joins here once the account carries it.
    callControl->SetHandler(this);
  }
  if (!account || account->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) RunUrlActions();
  Log(eLogLevelDebug, u"created.");
}

CCall::CCall(CPhone* phone, CAccount* acc, CContact* c, CCall* referring, const std::u16string& num,
             const std::u16string& displayName)
    : CPhoneAwareClass(phone),
      CAPIObject(GetCallClass(APITypeKey<CCall>())),
      timerGroup(NewTimerGroupKey()),
      name(displayName),
      number(num),
      account(acc),
      contact(c),
      audioChannel(phone, 0),
      videoChannel(phone, 1) {
  Init();
  origin = EORIGIN_LOCAL;
  transferCall = TRefCountPtr<CCall>(referring);
  if (ICallPhone* p = Phone()) p->OnTransferCallCreated(this);
  isTransferTarget = true;
  ident.Generate();
  Log(eLogLevelDebug, u"created.");
}

CCall::~CCall() {
  if (callControl) callControl->SetVideoFrameIYUVCbk(nullptr);
  // No later engine event may reach this call through the account's engine user.
  ICallPhone* phone = Phone();
  if (account && phone && phone->HasAccount(account.Get()) && account->userControl)
    account->userControl->CancelRequestOnce(this);
  Log(eLogLevelDebug, u"destroyed.");
  RemoveTimerEventsByGroup(timerGroup);
}

void CCall::OnContactFound(CContact*) {}
void CCall::OnContactChanged(CContact*) {}
CContact* CCall::GetContact() const { return contact.Get(); }
std::u16string CCall::GetDurationText() const { return {}; }
int64_t CCall::GetDurationSeconds() const { return 0; }
int64_t CCall::GetDurationMilliseconds() const { return 0; }
std::u16string CCall::GetStateText() const { return {}; }
std::u16string CCall::GetAccountName() const { return account ? account->name.GetValue() : std::u16string(); }
std::u16string CCall::GetErrorText() const { return {}; }
void CCall::RunUrlActions() {}
bool CCall::Hold() { return false; }
bool CCall::Unhold() { return false; }
bool CCall::MuteInput() { return false; }
bool CCall::UnmuteInput() { return false; }
bool CCall::MuteOutput() { return false; }
bool CCall::UnmuteOutput() { return false; }
bool CCall::MuteConference() { return false; }
bool CCall::UnmuteConference() { return false; }
bool CCall::Hangup() {
  if (!callControl) return false;
  // An incoming call not yet answered is declined; every other call is ended.
  const bool unanswered = state == ECALL_STATE_RINGING && origin == EORIGIN_REMOTE;
  const int64_t result = unanswered ? callControl->Hangup() : callControl->Terminate();
  if (result != 0) return false;
  terminationOrigin = EORIGIN_LOCAL;
  error->Set(200, u"Local hangup", EERROR_LAYER_SIP, 0, 0);
  return true;
}
bool CCall::Answer() { return false; }
bool CCall::Accept(const std::u16string&) { return false; }
bool CCall::Ignore() { return false; }
bool CCall::Ringing() { return false; }
bool CCall::TransferBlind(const std::u16string&) { return false; }
bool CCall::Forward(const std::u16string&) { return false; }
bool CCall::TransferAttended(CCall*) { return false; }
bool CCall::AcceptTransferRequest(const std::u16string&, const std::u16string&) { return false; }
bool CCall::RejectTransferRequest() { return false; }
bool CCall::SendTone(int32_t) { return false; }
bool CCall::EnableVideo(bool) { return false; }
void CCall::SetTransferCall(CCall*, bool) {}
std::u16string CCall::BuildRecordingFilename() const { return {}; }
bool CCall::StartRecordingPart() { return false; }
bool CCall::StopRecordingPart() { return false; }
bool CCall::UpdateRecordingFilename() { return false; }
bool CCall::Record(bool) { return false; }
void CCall::OnCodecInfo(int32_t) {}
void CCall::OnEarlyMedia(int32_t) {}
void CCall::OnCodecSelected(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CCall::OnRemoteCodecList(uint8_t, const int32_t*) {}
ICallPhone* CCall::Phone() const { return GetCallPhone(GetPhone()); }
void CCall::Init() {
  if (ICallPhone* phone = Phone()) {
    const CGeneralOptions& general = phone->GetGeneralOptions();
    recordNewFileAfterUnhold = general.recordNewFileAfterUnhold.GetValue();
    recordSingleFile = general.recordSingleFile.GetValue();
  }
  creationTime = GetLocalTimeNow();
  startTime = creationTime;
  error = Counted(new CDetailedError());
}

void CCall::OnControlCreated(bool created) {
  if (!created) {
    Log(eLogLevelDebug, Concat(u"initialization failed. Account: ", GetAccountName()));
    return;
  }
  // The account's ZRTP switch joins here once the account carries it.
  if (account && account->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) RunUrlActions();
  Log(eLogLevelDebug, u"created.");
}

void CCall::Log(int level, const std::u16string& text) const {
  LogApp(kSource, __LINE__, level, Concat(u"Call (", ident.GetValue(), u") (", number, u") ", text));
}
