// The call's engine events: ringing, acceptance, hold and resume from either side, the end of
// the call, transfers both ways, the replacement of the engine call, peer information, URLs
// from IAX2 peers, SIP headers and the port. The glue calls them for the call's engine call,
// always on the application thread.
#include <cctype>

#include "app/account/Account.h"
#include "app/base/DesktopHelpers.h"
#include "app/base/PeerAddress.h"
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/options/GeneralOptions.h"

namespace {

constexpr char kSource[] = "CallEngineEvents.cpp";

// Only a web address opens without the user's say: a "file:", "javascript:" or custom-scheme
// URL from the network would otherwise run whatever the desktop binds to that scheme.
bool IsWebAddress(const std::string& url) {
  std::string scheme;
  for (const char c : url) {
    if (c == ':') break;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme.size() == url.size()) return false;
  return scheme == "http" || scheme == "https";
}

// The UTF-8 bytes of text as two lower-case hexadecimal digits each.
std::u16string HexBytes(const char* text) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

bool IsCallIdHeader(const char* name) {
  std::string lower;
  for (const char* p = name; *p != '\0'; ++p) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return lower == "call-id" || lower == "i";  // RFC 3261 §7.3.3: "i" is the compact form
}

}  // namespace

void CCall::OnRinging() {
  state = ECALL_STATE_RINGING;
  if (ICallPhone* phone = Phone()) {
    phone->OnCallRinging(this);
    phone->UpdateSound();
  }
  RunUrlActions();
}

bool CCall::PauseRecordingForHold() {
  if (recordSingleFile || !recordNewFileAfterUnhold || !recordingActive) return false;
  // Stopping never fails in the engine; the part is closed and gets its final name here.
  StopRecordingPart();
  isRecordingPaused = true;
  recordingActive = false;
  if (ICallPhone* phone = Phone()) phone->OnCallRecordingPaused(this);
  return true;
}

bool CCall::ResumeRecordingAfterHold() {
  if (recordSingleFile || !recordNewFileAfterUnhold || !isRecording) return false;
  if (isHold || isRemoteHold) return false;  // either side still holds: no part yet
  bool reasonToCome = false;
  if (!StartRecordingPart(&reasonToCome)) {
    // The next part cannot be made (a full disk): the recording ends with the parts written,
    // told as stopped after the refusal's reason.
    if (reasonToCome) {
      isRecording = false;
      isRecordingPaused = false;
      recordingEndPending = true;
    } else {
      EndRecording();
    }
    return false;
  }
  isRecordingPaused = false;
  if (ICallPhone* phone = Phone()) phone->OnCallRecordingUnpaused(this);
  return true;
}

void CCall::OnHold() {
  isRemoteHold = true;
  PauseRecordingForHold();
  if (ICallPhone* phone = Phone()) phone->OnCallRemoteHold(this);
}

namespace {
constexpr int kCauseNormalUnspecified = 31;  // Q.850
}  // namespace

bool CCall::TellRefusedHoldChange(int64_t result, bool wasHold) {
  // A hold the peer refused (a final failure, a challenge that could not be answered, a 491
  // after its retries) is told with why as "unhold", the call never held; a resume, told at
  // once as done, is told undone as "hold": the call is as it was.
  // Not so for a call being transferred, by us or by its peer to a new call of ours: the
  // transfer's outcome decides (the peer ends the call, or its failure resumes it), and told
  // resumed the call would take the phone back from the new call and put that one on hold.
  const bool handedOver = transferCall && !isTransferTarget;
  if (result == 0 || isHold || isTransferSource || handedOver || state == ECALL_STATE_DISCONNECTED) return false;
  isHold = wasHold;
  error->Set(kCauseNormalUnspecified, wasHold ? u"The other party refused the resume" : u"The other party refused the hold",
             EERROR_LAYER_APPLICATION, 0, 0);
  if (ICallPhone* phone = Phone()) {
    if (wasHold) phone->OnCallHold(this);
    else phone->OnCallHoldRefused(this);
  }
  error->Clear();
  if (wasHold) PauseRecordingForHold();
  else ResumeRecordingAfterHold();
  return true;
}

void CCall::OnHoldCompleted(int64_t result) {
  // Our hold asked (and not taken back meanwhile): told now, done or refused.
  const bool asked = holdAsked;
  holdAsked = false;
  if (result != 0) {
    unholdPending = false;
    if (asked) TellRefusedHoldChange(result, false);
    return;
  }
  // A conference that handed the call back asked for it to be resumed once held.
  if (unholdPending) {
    unholdPending = false;
    isHold = true;  // the engine holds it now, whatever the flag said while it was a member
    Unhold();
    return;
  }
  if (asked) {
    TakeHold();
    return;
  }
  // A hold of the engine's own (a call that left a conference with others in it): told once.
  if (isHold) {
    if (ICallPhone* phone = Phone()) phone->OnCallHold(this);
  }
}

void CCall::OnUnhold() {
  isRemoteHold = false;
  ResumeRecordingAfterHold();
  if (ICallPhone* phone = Phone()) phone->OnCallRemoteUnhold(this);
}

void CCall::OnUnholdCompleted(int64_t result) {
  if (TellRefusedHoldChange(result, true)) {
    unholdAsked = false;
    return;
  }
  const bool asked = unholdAsked;
  unholdAsked = false;
  if (asked || isHold) return;
  if (ICallPhone* phone = Phone()) phone->OnCallUnhold(this);
}

void CCall::OnHangup(int32_t code) {
  // Told again once ended: the server refused the hang-up's BYE, which the phone keeps.
  if (state == ECALL_STATE_DISCONNECTED) {
    ICallPhone* phone = Phone();
    if (phone != nullptr && callControl) phone->OnEndedCallHangup(callControl->GetHandle(), code);
    return;
  }
  // A local hang-up has already set the origin to 1.
  if (terminationOrigin == EORIGIN_UNKNOWN) terminationOrigin = EORIGIN_REMOTE;
  Terminate(code);
}

void CCall::OnRejected(int32_t code) {
  if (terminationOrigin == EORIGIN_UNKNOWN) terminationOrigin = EORIGIN_REMOTE;
  Terminate(code);
}

void CCall::OnFailure(int32_t code) {
  terminationOrigin = EORIGIN_FAILURE;
  Terminate(code);
}

void CCall::Terminate(int32_t result) {
  // The phone drops its references to the call at the end of this: keep it alive until then.
  const TRefCountPtr<CCall> self(this);
  // Ended once: after a stop ended the call, the engine's own report of its end changes nothing.
  if (state == ECALL_STATE_DISCONNECTED) return;
  error->SetFromEngineError(static_cast<unsigned>(result));
  state = ECALL_STATE_DISCONNECTED;
  // The engine call is gone: a SAS verdict now would reach whatever call takes its id next.
  if (zrtpResult) zrtpResult->Retire();
  ICallPhone* phone = Phone();
  if (transferCall) {
    // This call carried out a transfer the other call's peer asked for, and never connected.
    if (isTransferTarget && !attendedTransfer) {
      const TRefCountPtr<CCall> other = transferCall;
      if (phone != nullptr) phone->OnCallRemoteTransferFailed(other.Get(), this);
      other->isTransferTarget = false;
      other->attendedTransfer = false;
      other->transferCall = TRefCountPtr<CCall>();
      isTransferTarget = false;
    }
    transferCall = TRefCountPtr<CCall>();
  }
  if (callControl) callControl->SetVideoFrameIYUVCbk(nullptr);
  StopOutgoingVideo();
  StopIncomingVideo();
  if (error->IsError()) {
    Log(eLogLevelDebug, Concat(u"terminated due to FAILURE ", error->text));
  } else {
    Log(eLogLevelDebug, u"terminated normally.");
  }
  RunUrlActions();
  if (phone != nullptr) phone->OnCallTerminated(this);
}

void CCall::OnAccepted(int32_t codec) {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"OnCallAccepted called with codec : ", codec));
  state = ECALL_STATE_ESTABLISHED;
  wasEstablished = true;
  startTime = GetLocalTimeNow();  // the duration counts from the answer
  ICallPhone* phone = Phone();
  if (transferCall) {
    // The new leg of a transfer the peer of the other call asked for has connected.
    if (phone != nullptr) phone->OnCallRemoteTransferSucceeded(this, transferCall.Get());
    isTransferTarget = false;
    transferCall = TRefCountPtr<CCall>();
    transferExtension.clear();
  }
  if (!forwardTarget.empty()) {
    // Forwarding on an account that cannot redirect: answered only to be transferred on.
    TransferBlind(forwardTarget);
  } else if (phone != nullptr) {
    phone->OnCallAccepted(this);
  }
  if (phone != nullptr && phone->GetGeneralOptions().recordCalls.GetValue() && StartRecordingPart()) {
    isRecording = true;
    isRecordingPaused = false;
    phone->OnCallRecordingStarted(this);
  }
  RunUrlActions();
}

void CCall::TakePeerInfo(const char* remoteName, const char* remoteUser, const char* remoteHostText, bool changed) {
  remoteHost = UTF8ToU16(remoteHostText != nullptr ? remoteHostText : "");
  name = UTF8ToU16(remoteName != nullptr ? remoteName : "");
  // The user with its host: "zed" of another domain is not the account's zed, and a call
  // dialled to "sip:zed@other.example" keeps that address when the answer names the peer.
  const std::u16string domain = account ? account->GetSipDomain() : std::u16string();
  number = PeerOfReportedParty(UTF8ToU16(remoteUser != nullptr ? remoteUser : ""), remoteHost, domain);
  const std::u16string& key = number.empty() ? name : number;
  const std::u16string accountText = account ? account->ident.GetValue() : std::u16string();
  if (changed) {
    ChangeContactByNumber(key, accountText);
  } else {
    UpdateContactByNumber(key, accountText);
  }
}

void CCall::OnPeerInfo(const char* remoteName, const char* remoteUser, const char* remoteHostText) {
  TakePeerInfo(remoteName, remoteUser, remoteHostText, true);
}

void CCall::OnReplaced(const char* remoteName, const char* remoteUser, const char* remoteHostText) {
  // The glue has already moved this handler to the new engine call.
  TakePeerInfo(remoteName, remoteUser, remoteHostText);
  if (ICallPhone* phone = Phone()) phone->OnCallReplaced(this);
  // The new engine call starts unheld: hold it again as the user left it, or asked it to be
  // (the old call's hold will not complete).
  if ((isHold || holdAsked) && callControl && callControl->Hold() != 0) holdAsked = false;
}

void CCall::OnUrlReceived(const char* url) {
  ICallPhone* phone = Phone();
  if (phone == nullptr || url == nullptr) return;
  const CGeneralOptions& general = phone->GetGeneralOptions();
  if (!general.openURLFromNetwork.GetValue()) return;
  const std::string text(url);
  if (general.autoOpenURLFromNetwork.GetValue() && IsWebAddress(text)) {
    OpenURL(UTF8ToU16(text));
    return;
  }
  // Any other URL is only shown to the user, who decides.
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackPhone, {CVariant(u"incoming_url"), CVariant(UTF8ToU16(text)), CVariant::FromLong(0),
                          CVariant::FromBool(false), CVariant::FromLong(0)});
}

void CCall::OnSipHeaders(const qtx_sip_header* headers) {
  if (callId.empty() && headers != nullptr) {
    for (const qtx_sip_header* h = headers; h->name != nullptr; ++h) {
      if (!IsCallIdHeader(h->name)) continue;
      const char* value = (h->values != nullptr) ? h->values[0] : nullptr;
      callId = HexBytes(value);
      break;
    }
  }
  if (callIdReceived) return;
  // The first headers of the call: the URL actions can now use its call id.
  callIdReceived = true;
  RunUrlActions();
}

void CCall::OnPortResolved(int64_t port) { Log(eLogLevelDebug, Concat(u"port resolved: ", port)); }

void CCall::OnTransferSucceeded() {
  if (ICallPhone* phone = Phone()) phone->OnCallTransferSucceeded(this);
}

void CCall::OnTransferFailed(int32_t code) {
  error->SetFromEngineError(static_cast<unsigned>(code));
  Log(eLogLevelDebug, Concat(u"transfer failed because ", error->text));
  ICallPhone* phone = Phone();
  if (phone != nullptr) phone->OnCallTransferFailed(this);
  isTransferSource = false;
  attendedTransfer = false;
  transferExtension.clear();
  // The engine resumes the call itself when its transfer fails; only the flag follows.
  isHold = false;
  if (phone != nullptr) phone->OnCallUnhold(this);
  if (transferCall) {
    const TRefCountPtr<CCall> other = transferCall;
    other->isTransferTarget = false;
    other->attendedTransfer = false;
    other->transferCall = TRefCountPtr<CCall>();
    other->transferExtension.clear();
    transferCall = TRefCountPtr<CCall>();
  }
}

// The engine reports the Refer-To party as (display name, user, address); the display name
// is the user when the header has none. The user is what the new call dials: a display name
// such as "Bob" dialled as a number would reach nobody.
void CCall::OnTransferStarted(const char* displayName, const char* user, const char* /*address*/) {
  const std::u16string nameText = UTF8ToU16(displayName != nullptr ? displayName : "");
  std::u16string targetText = UTF8ToU16(user != nullptr ? user : "");
  if (targetText.empty()) targetText = nameText;
  Log(eLogLevelDebug, Concat(u"transfer request: ", targetText));
  ICallPhone* phone = Phone();
  if (phone == nullptr) return;
  switch (phone->GetGeneralOptions().onTransferRequestMode.GetValue()) {
    case eOnTransferRequestAccept:
      AcceptTransferRequest(targetText, nameText);
      break;
    case eOnTransferRequestReject:
      RejectTransferRequest();
      break;
  }
}

void CCall::OnTransferCall(XWrapperImp::ICallControl* control, const char*, const char*, const char*) {
  Log(eLogLevelDebug, u"transfer started.");
  // The second control of the same engine call is not used; keeping it would leak it.
  if (control != nullptr) control->Release();
}

bool CCall::UpdateContactByNumber(const std::u16string& key, const std::u16string& accountText) {
  return StartContactSearch(key, accountText, false);
}

bool CCall::ChangeContactByNumber(const std::u16string& key, const std::u16string& accountText) {
  return StartContactSearch(key, accountText, true);
}

bool CCall::StartContactSearch(const std::u16string& key, const std::u16string& accountText, bool changed) {
  // The number of the last finished search: nothing new to look up.
  if (key == searchNumber) return false;
  const TRefCountPtr<ICallContactSearch> running = contactSearch.Lock();
  if (running && running->GetNumber() == key) return false;
  ICallPhone* phone = Phone();
  ICallContacts* contacts = phone ? phone->GetCallContacts() : nullptr;
  TRefCountPtr<ICallContactSearch> search;
  if (contacts)
    search = changed ? contacts->CreateChangeContactSearch(this, accountText) : contacts->CreateContactSearch(this);
  if (!search) return false;
  contactSearch = TWeakPtr<ICallContactSearch>(search.Get());
  // The previous lookup would report a contact for a number the call no longer has.
  if (running) running->Cancel();
  search->Start(key);
  return true;
}
