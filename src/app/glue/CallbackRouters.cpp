// The glue's routers: the functions written into the callback table. Each turns one engine
// event into one handler call: it finds the control registered for the event's handle, takes
// its handler or the kind's default, and calls the operation; phone-wide events go to the
// default phone handler. Every router has exactly the signature of its slot in the engine's
// callback slot list (checked at compile time by Route). Run on the application thread inside
// qtxPollEvents, except the file-transfer data routers (111, 112), which the engine calls on
// the SIP thread.
#include <type_traits>

#include "app/glue/Binding.h"
#include "app/glue/Controls.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/NarvioControls.h"

namespace XWrapperImp {
namespace {

using qtx::kNoId;

// Receives the engine's events and passes them to the application's handlers. InstallRouters
// writes the functions into the callback table through Route, which checks the signatures. A
// typical router fetches the registry, drops the event if there is none, resolves the handle to a
// handler and makes one call on it. Failure events of users, calls, messages and probes pass
// through WithCode, which converts the code first and clears its record afterwards. Controls for
// new incoming calls and chat sessions are created here and handed to the handler.
CHandleRegistry* Reg() { return Registry(); }

// Answers a do-nothing-special fallback object while no phone is bound, so the routers can call
// the result without a null check.
IPhoneHandler* Phone() {
  static IPhoneHandler fallback;
  IPhoneHandler* phone = PhoneHandler();
  return phone != nullptr ? phone : &fallback;
}

// Failure codes pass through the error-code conversion; the record goes after the handler.
template <typename F>
void WithCode(int32_t code, F f) {
  // The handler runs between conversion and clean-up, which is the span in which GetLastErrorInfo
  // can still find the failure's record.
  f(ConvertErrorCode(code));
  FinishErrorCode(code);
}

// These lookup macros expect a local named r, which NEED_REGISTRY declares. They search again at
// each use, so a router that uses one twice may reach two different handlers if the first call
// changed the registration.
#define USER(id) ResolveHandler(r->users, id, r->defaultUser)
#define CALL(id) ResolveHandler(r->calls, id, r->defaultCall)
#define PEER(id) ResolveHandler(r->peers, id, r->defaultPeer)
#define CHAT(id) ResolveHandler(r->chatSessions, id, r->defaultChatSession)
// Contains a return without a value, so it fits void functions alone. It leaves before WithCode is
// reached, which means that a failure arriving without a registry is neither converted nor removed
// from the error map.
#define NEED_REGISTRY              \
  CHandleRegistry* r = Reg();      \
  if (r == nullptr) return

// ---- users ----
void OnUserRegistered(qtx_id user, const char* uri, int32_t v1, int32_t v2) {
  NEED_REGISTRY;
  USER(user)->OnRegistered(uri, v1, v2);
}
void OnUserUnregistered(qtx_id user) {
  NEED_REGISTRY;
  USER(user)->OnUnregistered();
}
void OnUserRegistrationFailed(qtx_id user, int32_t registering, int32_t code) {
  NEED_REGISTRY;
  // The first value goes through untouched, and just the code is converted.
  WithCode(code, [&](int32_t c) { USER(user)->OnRegistrationFailed(registering, c); });
}
void OnRegistrationRetrying(qtx_id user, int32_t a, int32_t b) {
  NEED_REGISTRY;
  USER(user)->OnRegistrationRetrying(a, b);
}
void OnMessagesWaiting(qtx_id user, int32_t waiting, int32_t a, int32_t b, int32_t c, int32_t d, const char* text) {
  NEED_REGISTRY;
  // The engine's integer becomes a bool here: 0 is false and any other value is true.
  USER(user)->OnMessagesWaiting(waiting != 0, a, b, c, d, text);
}
// Fills its slot with a function that ignores the event. The control for a call is created in
// OnIncomingCall.
void OnCallCreate(qtx_id, qtx_id, const char*) {}

// ---- incoming calls ----
void OnIncomingCall(qtx_id user, qtx_id call, const char* remoteName, const char* remoteUser, const char* remoteHost,
                    const char* calledUser, int32_t answerAfter) {
  NEED_REGISTRY;
  // Created before the handler is known, because the account's handler and the phone receive the
  // same object. The router keeps no pointer of its own to it.
  auto* control = new CCallControl(user, call, remoteUser, nullptr);
  IUserHandler* handler = USER(user);
  // Comparing with the address of the default handler tells whether an account's own handler takes
  // the call.
  if (handler != &r->defaultUser) {
    handler->OnIncomingCall(control, remoteName, remoteUser, remoteHost, calledUser, answerAfter);
    return;
  }
  // A call for no account that takes it: the engine's answer-after delay is not kept.
  Phone()->OnIncomingCall(control, remoteName, remoteUser, remoteHost, calledUser, -1);
}
void OnUnknownCall(qtx_id call, const char* remoteName, const char* remoteUser, const char* remoteHost,
                   const char* calledUser) {
  NEED_REGISTRY;
  // The event names no user, so the control is built with kNoId and the call goes straight to the
  // phone.
  auto* control = new CCallControl(kNoId, call, remoteName, nullptr);
  Phone()->OnIncomingCall(control, remoteName, remoteUser, remoteHost, calledUser, -1);
}

// ---- calls ----
void OnCallAccepted(qtx_id call, int32_t v, int32_t) {
  NEED_REGISTRY;
  CALL(call)->OnAccepted(v);
}
void OnEarlyMedia(qtx_id call, int32_t v) {
  NEED_REGISTRY;
  CALL(call)->OnEarlyMedia(v);
}
// Serves two slots, the negotiated and the changed codec, so a handler cannot tell from this call
// which of them happened.
void OnCodecInfo(qtx_id call, int32_t codec) {
  NEED_REGISTRY;
  CALL(call)->OnCodecInfo(codec);
}
void OnRinging(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnRinging();
}
// Runs through WithCode, so with error-code mode off the handler sees a cause, while
// GetLastErrorInfo gives the details during the call.
void OnRejected(qtx_id call, int32_t code) {
  NEED_REGISTRY;
  WithCode(code, [&](int32_t c) { CALL(call)->OnRejected(c); });
}
void OnHold(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnHold();
}
void OnUnhold(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnUnhold();
}
void OnHangup(qtx_id call, int32_t code) {
  NEED_REGISTRY;
  // The end of a call whose handler has gone, told again with why the server refused it.
  XWrapperImp::ICallHandler* handler = CALL(call);
  // The default handler is shared and could not tell which call ended. The phone is given the
  // handle itself for that reason, and OnHangup of the default handler is not called from here.
  if (handler == &r->defaultCall) {
    WithCode(code, [&](int32_t c) { Phone()->OnEndedCallHangup(call, c); });
    return;
  }
  WithCode(code, [&](int32_t c) { handler->OnHangup(c); });
}
void OnTransferStarted(qtx_id call, const char* a, const char* b, const char* c) {
  NEED_REGISTRY;
  // The plain notice comes first, then a new control built on the same handle. The handler is
  // resolved again for the second call, so one that was unregistered during the first is not used
  // again.
  CALL(call)->OnTransferStarted(a, b, c);
  auto* control = new CCallControl(call);
  CALL(call)->OnTransferCall(control, a, b, c);
}
void OnTransferSucceeded(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnTransferSucceeded();
}
void OnTransferFailed(qtx_id call, int32_t code) {
  NEED_REGISTRY;
  WithCode(code, [&](int32_t c) { CALL(call)->OnTransferFailed(c); });
}
void OnDtmfReceived(qtx_id call, int32_t digit) {
  NEED_REGISTRY;
  CALL(call)->OnDtmfReceived(digit);
}
void OnDtmfResult(qtx_id call, int64_t result) {
  NEED_REGISTRY;
  CALL(call)->OnDtmfResult(result);
}
void OnCallFailure(qtx_id call, int32_t code) {
  NEED_REGISTRY;
  WithCode(code, [&](int32_t c) { CALL(call)->OnFailure(c); });
}
void OnUrlReceived(qtx_id call, const char* url) {
  NEED_REGISTRY;
  CALL(call)->OnUrlReceived(url);
}
void OnTextReceived(qtx_id call, const char* text) {
  NEED_REGISTRY;
  // The control is needed and not just its handler, since the sender and the user are both taken
  // from it.
  CCallControl* control = r->calls.Find(call);
  if (control == nullptr) return;  // text of an unknown call is dropped
  // Points into the control's own string, so it is valid while the control exists and keeps its
  // target. A handler that wants the sender later has to copy it.
  const char* sender = control->GetTarget().c_str();
  // A null text counts as length 0 while data stays null. The length is in bytes without the NUL,
  // so "hi" gives 2.
  const auto length = static_cast<int32_t>(std::char_traits<char>::length(text != nullptr ? text : ""));
  const auto* data = reinterpret_cast<const uint8_t*>(text);
  // A peer control registered under kNoId receives the text of any known call, ahead of the call's
  // user. If it has no handler, the default peer handler gets the text and the user is still
  // passed over.
  if (CPeerControl* all = r->peers.Find(kNoId)) {
    IPeerHandler* handler = all->GetHandler() != nullptr ? all->GetHandler() : &r->defaultPeer;
    handler->OnMessageReceived(sender, sender, "text/plain", length, data);
    return;
  }
  // The target stands in as sender and as recipient, because the event names neither.
  USER(control->GetUserId())->OnMessageReceived(sender, sender, "text/plain", length, data);
}
void OnRedirected(qtx_id call, const char* a, const char* b, const char* c) {
  NEED_REGISTRY;
  CALL(call)->OnRedirected(a, b, c);
}
void OnCallReplaced(int64_t result, qtx_id oldCall, qtx_id newCall, const char* a, const char* b, const char* c) {
  NEED_REGISTRY;
  // The control moves to the new handle first, since both notices below look it up there. An
  // unknown old call is skipped, and the notices still go to whatever handler the new handle
  // resolves to.
  if (CCallControl* control = r->calls.Find(oldCall)) control->MoveTo(newCall);
  CALL(newCall)->OnReplaced(a, b, c);
  CALL(newCall)->OnReplaceResult(result, a, b, c);
}
void OnLeftConference(qtx_id conference, qtx_id call) {
  NEED_REGISTRY;
  // The handler receives null for the call when that call has no registered control.
  ResolveHandler(r->conferences, conference, r->defaultConference)->OnCallLeft(r->calls.Find(call));
}
void OnRecordingFinished(qtx_id recording) {
  NEED_REGISTRY;
  ResolveHandler(r->recordings, recording, r->defaultRecord)->OnRecordingFinished();
}
void OnPlaybackFinished(qtx_id sound) {
  NEED_REGISTRY;
  ResolveHandler(r->sounds, sound, r->defaultSound)->OnPlaybackFinished();
}
void OnStunDiscovered(qtx_id stun, int32_t networkType, void*) {
  NEED_REGISTRY;
  ResolveHandler(r->stuns, stun, r->defaultStun)->OnNetworkDiscovered(networkType);
}
// One-shot completion: a handler waiting in the set is called once and taken out.
void OnOneShot(uint64_t, uint64_t, void* handler, int64_t result) {
  NEED_REGISTRY;
  // The engine's pointer is used as a plain number until it is found in the set. A handler that
  // has withdrawn, or a second event for the same one, ends at the next line without the pointer
  // being followed.
  auto it = r->oneShot.find(reinterpret_cast<uintptr_t>(handler));
  if (it == r->oneShot.end()) return;
  // Taken out before the call, so the handler may enter itself again from inside OnPortResolved
  // without losing the new entry.
  r->oneShot.erase(it);
  static_cast<ICallHandler*>(handler)->OnPortResolved(result);
}
void OnFax(qtx_id call) {
  NEED_REGISTRY;
  // Lives on the router's stack for the call's duration: a handler's Release must not free it.
  struct CStackFax final : CFaxControl {
    using CFaxControl::CFaxControl;
    // Does nothing because the object is a local variable and ends with the router.
    void Release() override {}
  } fax(call);
  // The handler must not keep the pointer, which is invalid as soon as this router returns.
  CALL(call)->OnFaxControl(&fax);
}
void OnCb36(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnCallback36();
}
void OnCb37(qtx_id call, uint64_t v) {
  NEED_REGISTRY;
  CALL(call)->OnCallback37(v);
}
void OnCb38(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnCallback38();
}
void OnRecordingFailed(qtx_id call, int32_t code) {
  NEED_REGISTRY;
  WithCode(code, [&](int32_t c) { CALL(call)->OnRecordingFailed(c); });
}
void OnCb40(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnCallback40();
  // The event also ends the call for the handler. This calls the handler's method and not the
  // router above, so 200 is passed unconverted and an unregistered call reaches the default call
  // handler and not the phone.
  CALL(call)->OnHangup(200);
}
void OnCb41(qtx_id call, uint64_t a, uint64_t b) {
  NEED_REGISTRY;
  CALL(call)->OnCallback41(a, b);
}
// Pending calls (this engine creates none): a nonzero first value ends the attempt, zero lets
// the pending control make its call.
void OnCb42(qtx_id pending, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  NEED_REGISTRY;
  // The handler is told before anything is decided, and an unknown handle falls back to the
  // default call handler.
  ResolveHandler(r->pendingCalls, pending, r->defaultCall)->OnPendingCall(a, b, c, d);
  // Searched after the handler has run, since the handler may have removed the control. In that
  // case there is nothing left to end or complete.
  CCallControl* control = r->pendingCalls.Find(pending);
  if (control == nullptr) return;
  if (a != 0) {
    control->Terminate();
  } else {
    control->CompletePending();
  }
}
void OnVideoStarted(qtx_id call, qtx_id video, int32_t v) {
  NEED_REGISTRY;
  CALL(call)->OnVideoStarted(video, v);
}
void OnVideoStopped(qtx_id call, qtx_id video) {
  NEED_REGISTRY;
  CALL(call)->OnVideoStopped(video);
  // Sends a null frame of length 0 for this video once the handler has returned, whether or not
  // the call was registered. The engine's number is turned into the pointer this function takes.
  Engine().VideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(video)), nullptr, 0);
}
void OnVideoFormat(qtx_id call, int32_t direction, int32_t w, int32_t h, float rate) {
  NEED_REGISTRY;
  // The frame rate loses its fraction, so 29.97 arrives as 29.
  CALL(call)->OnVideoFormat(direction, w, h, static_cast<int32_t>(rate));
}
void OnVideoOffered(qtx_id call) {
  NEED_REGISTRY;
  CALL(call)->OnVideoOffered();
}

// ---- subscriptions, presence, messages ----
void OnSubscriptionRequest(qtx_id user, qtx_id subscription, const char* a, const char* b, const char* c) {
  NEED_REGISTRY;
  CSubsControl* control = nullptr;
  // An event with kNoId creates no control, and the user's handler receives null. It must be ready
  // for that.
  if (subscription != kNoId) {
    // A repeated request for a known handle reuses its control. A new handle gets one that is
    // entered in the map, so that OnSubscriptionTerminated can find it later.
    control = r->subscriptions.Find(subscription);
    if (control == nullptr) {
      control = new CSubsControl(subscription);
      r->subscriptions.Enter(subscription, control);
    }
  }
  // The first two texts change places here: the handler takes the engine's second one first.
  USER(user)->OnSubscriptionRequest(control, b, a, c);
}
void OnSubscriptionTerminated(qtx_id user, qtx_id subscription, const char* text) {
  NEED_REGISTRY;
  // The end of an unknown subscription is ignored. The control is not taken out of the map here.
  if (CSubsControl* control = r->subscriptions.Find(subscription)) USER(user)->OnSubscriptionTerminated(control, text);
}
void OnContactStatus(qtx_id, qtx_id contact, int32_t status, const char* note) {
  NEED_REGISTRY;
  PEER(contact)->OnStatus(status, note);
}
void OnContactTerminated(qtx_id, qtx_id contact, int32_t v, const char* text) {
  NEED_REGISTRY;
  PEER(contact)->OnTerminated(v, text);
}
void OnContactRetrying(qtx_id, qtx_id contact) {
  NEED_REGISTRY;
  // A retry has no method of its own and is reported as status 0 without a note.
  PEER(contact)->OnStatus(0, nullptr);
}
void OnPublicationSucceeded(qtx_id user) {
  NEED_REGISTRY;
  USER(user)->OnPublicationSucceeded();
}
void OnPublicationRetrying(qtx_id user) {
  NEED_REGISTRY;
  USER(user)->OnPublicationRetrying();
}
void OnPublicationFailed(qtx_id user) {
  NEED_REGISTRY;
  USER(user)->OnPublicationFailed();
}
void OnMessageReceived(qtx_id user, qtx_id contact, const char* sender, const char* recipient, const char* type,
                       int32_t length, const uint8_t* body) {
  NEED_REGISTRY;
  // A registered contact takes precedence over the user. Its control decides that even without a
  // handler, in which case the default peer handler is called and the user's handler is not.
  if (CPeerControl* peer = r->peers.Find(contact)) {
    (peer->GetHandler() != nullptr ? peer->GetHandler() : &r->defaultPeer)
        ->OnMessageReceived(sender, recipient, type, length, body);
    return;
  }
  USER(user)->OnMessageReceived(sender, recipient, type, length, body);
}
// Answers null both for an unknown message and for a control without a handler. The callers treat
// the two alike and use their own fallback.
IMessageHandler* MessageHandlerOf(CHandleRegistry* r, qtx_id message) {
  CMessageControl* control = r->messages.Find(message);
  return control != nullptr ? control->GetHandler() : nullptr;
}
void OnMessageSent(qtx_id, qtx_id contact, qtx_id message, int32_t length, const uint8_t* body) {
  NEED_REGISTRY;
  // The handler of the single message comes first, and the contact's handler is told only when
  // there is none. One event never reaches both.
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) {
    handler->OnSent(length, body);
    return;
  }
  PEER(contact)->OnMessageSent(length, body);
}
void OnMessageFailed(qtx_id, qtx_id contact, qtx_id message, int32_t length, const uint8_t* body, int32_t code) {
  NEED_REGISTRY;
  // The conversion wraps both branches, so the message's handler and the contact's handler see the
  // same converted code.
  WithCode(code, [&](int32_t c) {
    if (IMessageHandler* handler = MessageHandlerOf(r, message)) {
      handler->OnFailed(length, body, c);
      return;
    }
    PEER(contact)->OnMessageFailed(length, body, c);
  });
}
// The two unnamed texts at the end are not passed on.
void OnContactIsComposing(qtx_id, qtx_id contact, const char* a, const char* b, int32_t state, const char*,
                          const char*) {
  NEED_REGISTRY;
  PEER(contact)->OnIsComposing(a, b, state);
}
void OnAudioLevels(qtx_id call, double local, double remote) {
  // kNoId marks levels that belong to no single call. Each recording control with a handler then
  // gets the local level, and the phone gets both. The phone is told even when no registry exists,
  // which is why NEED_REGISTRY stands below this block.
  if (call == kNoId) {
    if (CHandleRegistry* r = Reg()) {
      r->recordings.ForEach([&](uint64_t, CRecordControl* control) {
        if (control != nullptr && control->GetHandler() != nullptr) control->GetHandler()->OnLevel(local);
      });
    }
    Phone()->OnAudioLevels(local, remote);
    return;
  }
  NEED_REGISTRY;
  CALL(call)->OnAudioLevels(local, remote);
}
// Levels arrive as 0 .. 1; the phone gets whole percent, truncated.
uint64_t Percent(double level) { return level > 0 ? static_cast<uint64_t>(level * 100) : 0; }
// The three device levels and the event below need no registry, because they go straight to the
// phone.
void OnInputLevel(int32_t device, double level) { Phone()->OnInputLevel(device, Percent(level)); }
void OnOutputLevel(int32_t device, double level) { Phone()->OnOutputLevel(device, Percent(level)); }
void OnRingLevel(int32_t device, double level) { Phone()->OnRingLevel(device, Percent(level)); }
void OnCb67(int32_t a, int32_t b) { Phone()->OnCallback67(a, b); }
void OnPeerInfo(qtx_id call, const char* a, const char* b, const char* c) {
  NEED_REGISTRY;
  CALL(call)->OnPeerInfo(a, b, c);
}
void OnServerForwarding(qtx_id user, int32_t line, const char* address, int32_t voicemail) {
  NEED_REGISTRY;
  USER(user)->OnServerForwarding(line, address, voicemail);
}
void OnCallSipHeaders(qtx_id call, const qtx_sip_header* headers) {
  NEED_REGISTRY;
  CALL(call)->OnSipHeaders(headers);
}
void OnCertificateError(int32_t mask, const char* subject, const char* issuer, const char* notBefore,
                        const char* notAfter, const char* expected, const char* actual, const uint8_t* pem,
                        int32_t pemLength) {
  // The event carries no user or call handle, so there is no control to look up and the phone
  // decides.
  Phone()->OnCertificateError(mask, subject, issuer, notBefore, notAfter, expected, actual, pem, pemLength);
}
void OnUserSipHeaders(qtx_id user, const qtx_sip_header* headers) {
  NEED_REGISTRY;
  USER(user)->OnSipHeaders(headers);
}
void OnRemoteCodecList(qtx_id call, uint8_t flag, const int32_t* ids) {
  NEED_REGISTRY;
  CALL(call)->OnRemoteCodecList(flag, ids);
}
#define PROBE(id) ResolveHandler(r->probes, id, r->defaultProbe)
void OnProbeError(qtx_id probe, int32_t v, int32_t code) {
  NEED_REGISTRY;
  // The first value is passed as it came; the code alone is converted.
  WithCode(code, [&](int32_t c) { PROBE(probe)->OnError(v, c); });
}
void OnProbeState(qtx_id probe, int32_t state) {
  NEED_REGISTRY;
  PROBE(probe)->OnState(state);
}
void OnProbeSuccess(qtx_id probe, int32_t v) {
  NEED_REGISTRY;
  PROBE(probe)->OnSuccess(v);
}
void OnProbeFailed(qtx_id probe, int32_t code) {
  NEED_REGISTRY;
  WithCode(code, [&](int32_t c) { PROBE(probe)->OnFailed(c); });
}
void OnZrtpFailed(qtx_id call, int32_t v) {
  NEED_REGISTRY;
  // This value reaches the handler directly, without the conversion used for OnRejected or
  // OnFailure.
  CALL(call)->OnZrtpFailed(v);
}
void OnZrtpSuccess(qtx_id call, const char* sas, int32_t a, int32_t b, int32_t c, int32_t d, const char* text,
                   int32_t e, int32_t f, int32_t g, int32_t h) {
  NEED_REGISTRY;
  CALL(call)->OnZrtpSuccess(sas, a, b, c, d, text, e, f, g, h);
}
void OnSecurityLevel(qtx_id call, int32_t a, int32_t b) {
  NEED_REGISTRY;
  CALL(call)->OnSecurityLevel(a, b);
}
void OnZrtpSecondaryError(qtx_id call, int32_t a, int32_t b) {
  NEED_REGISTRY;
  CALL(call)->OnZrtpSecondaryError(a, b);
}
void OnNetworkQuality(qtx_id call, int32_t kind, int32_t level) {
  NEED_REGISTRY;
  CALL(call)->OnNetworkQualityLevel(kind, level);
}
void OnNetworkStatistics(qtx_id call, int32_t kind, uint64_t c0, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4,
                         uint64_t c5, uint64_t c6, uint64_t c7, uint64_t c8, uint64_t c9, int32_t loss,
                         int32_t jitter) {
  NEED_REGISTRY;
  // Gathers the ten separate arguments into one array on the stack. The handler must copy what it
  // wants to keep, as the array ends with this router.
  const uint64_t counters[10] = {c0, c1, c2, c3, c4, c5, c6, c7, c8, c9};
  CALL(call)->OnNetworkStatistics(kind, counters, loss, jitter);
}
void OnSoundLoaded(qtx_id sound, int64_t result, int32_t error) {
  NEED_REGISTRY;
  // Result and error are both handed over as the engine gave them, without WithCode.
  ResolveHandler(r->sounds, sound, r->defaultSound)->OnLoadCompleted(result, error);
}
void OnHoldCompleted(qtx_id call, int64_t result) {
  NEED_REGISTRY;
  CALL(call)->OnHoldCompleted(result);
}
void OnUnholdCompleted(qtx_id call, int64_t result) {
  NEED_REGISTRY;
  CALL(call)->OnUnholdCompleted(result);
}
void OnCodecSelected(qtx_id call, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  NEED_REGISTRY;
  CALL(call)->OnCodecSelected(a, b, c, d, e);
}
void OnAutoAnswer(qtx_id call, int32_t delay) {
  NEED_REGISTRY;
  CALL(call)->OnAutoAnswer(delay);
}

// ---- file transfers ----
template <typename F>
void WithTransfer(qtx_id transfer, F f) {
  NEED_REGISTRY;
  // The map itself finds the handler and calls f with it, unlike the other kinds, where
  // ResolveHandler returns a pointer that the router then uses. Keep transfer routers on this
  // path, because the read and write routers run on the SIP thread.
  r->fileTransfers.WithHandler(transfer, r->defaultFileTransfer, f);
}
void OnTransferAccepted(qtx_id, qtx_id transfer) {
  // The handle is passed along so that the default handler, which serves any unregistered
  // transfer, can tell which one is meant.
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnAccepted(transfer); });
}
void OnTransferRejected(qtx_id, qtx_id transfer) {
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnRejected(transfer); });
}
// The engine names the transfer first: it has no user data yet.
void OnFileTransferRequest(qtx_id transfer, qtx_id user, qtx_id contact, const char* t1, const char* t2,
                           const char* t3, int32_t v1, const char* name, int64_t size, const char* type,
                           const char* t5, const char* t6, int32_t v2, const char* data, int32_t length, int64_t v3,
                           int64_t v4) {
  NEED_REGISTRY;
  // Follows the same precedence as OnMessageReceived: a registered contact first, through its
  // handler or the default one, and the user otherwise.
  if (CPeerControl* peer = r->peers.Find(contact)) {
    (peer->GetHandler() != nullptr ? peer->GetHandler() : &r->defaultPeer)
        ->OnFileTransferRequest(transfer, t1, t2, t3, v1, name, size, type, t5, t6, v2, data, length, v3, v4);
    return;
  }
  USER(user)->OnFileTransferRequest(transfer, t1, t2, t3, v1, name, size, type, t5, t6, v2, data, length, v3, v4);
}
void OnTransferWrite(qtx_id, qtx_id transfer, uint64_t position, uint64_t length, const void* data,
                     uint64_t* written) {
  // The handler reports its byte count through written. Without a registry the lambda does not
  // run, and the router leaves the count as the engine set it.
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnWrite(position, length, data, written); });
}
void OnTransferRead(qtx_id, qtx_id transfer, uint64_t position, uint64_t length, void* buffer, uint64_t* delivered) {
  // The reverse direction: the handler fills the engine's buffer and reports the amount through
  // delivered.
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnRead(position, length, buffer, delivered); });
}
void OnTransferError(qtx_id, qtx_id transfer, int32_t cause) {
  // The value is already a cause by its parameter, and it is passed on without conversion.
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnError(cause); });
}
void OnTransferCompleted(qtx_id, qtx_id transfer) {
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnCompleted(transfer); });
}
void OnTransferProgress(qtx_id, qtx_id transfer, int64_t a, int64_t b, int32_t c, int64_t d, int64_t e) {
  WithTransfer(transfer, [&](IFileTransferHandler& h) { h.OnProgress(a, b, c, d, e); });
}

// ---- chat sessions ----
void OnContactChatAcceptTypes(qtx_id, qtx_id contact, const char* const* types) {
  NEED_REGISTRY;
  PEER(contact)->OnChatAcceptTypes(types);
}
void OnChatSessionRequest(qtx_id user, qtx_id session, qtx_id contact, const char* a, const char* b, const char* c,
                          int32_t v) {
  NEED_REGISTRY;
  // Created before the receiver is known and passed to whichever handler is chosen below. The
  // router keeps no pointer to it.
  auto* control = new CChatSessionControl(session, nullptr);
  if (CPeerControl* peer = r->peers.Find(contact)) {
    (peer->GetHandler() != nullptr ? peer->GetHandler() : &r->defaultPeer)->OnChatSessionRequest(control, v);
    return;
  }
  // The user's handler also gets the three texts, which the contact's handler above does not
  // receive.
  USER(user)->OnChatSessionRequest(control, a, b, c, v);
}
void OnChatAccepted(qtx_id session) {
  NEED_REGISTRY;
  CHAT(session)->OnAccepted();
}
void OnChatRejected(qtx_id session, int32_t code) {
  NEED_REGISTRY;
  // Chat failures pass the engine's code unchanged, whatever the error-code mode is. OnChatError
  // and OnChatMessageFailed do the same, so GetLastErrorInfo does not learn of them.
  CHAT(session)->OnRejected(code);
}
void OnChatError(qtx_id session, int32_t code) {
  NEED_REGISTRY;
  CHAT(session)->OnError(code);
}
void OnChatAcceptTypes(qtx_id session, const char* const* types) {
  NEED_REGISTRY;
  CHAT(session)->OnAcceptTypes(types);
}
void OnChatMessageReceived(qtx_id, qtx_id contact, qtx_id session, const char* a, const char* b, const char* uri,
                           const char* type, int32_t length, const char* body, const char* dateTime, int32_t v) {
  NEED_REGISTRY;
  // The session's handler is chosen, and the contact is just an argument. It is null when the
  // contact has no registered control.
  CHAT(session)->OnMessageReceived(r->peers.Find(contact), a, b, uri, type, length, body, dateTime, v);
}
void OnChatMessageSent(qtx_id, qtx_id contact, qtx_id session, uint64_t message, const char* type, int32_t length,
                       const void* body) {
  NEED_REGISTRY;
  // As with messages outside a session, a handler set for the single message takes the event and
  // the session's handler is then not told.
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) {
    handler->OnSent(length, body);
    return;
  }
  CHAT(session)->OnMessageSent(r->peers.Find(contact), type, length, body);
}
void OnChatMessageFailed(qtx_id, qtx_id contact, qtx_id session, uint64_t message, const char* type, int32_t length,
                         const void* body, int32_t code) {
  NEED_REGISTRY;
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) {
    // Gets the raw code, while the same method called from OnMessageFailed gets a converted one.
    handler->OnFailed(length, body, code);
    return;
  }
  CHAT(session)->OnMessageFailed(r->peers.Find(contact), type, length, body, code);
}
// Here the session comes before the contact, while the three chat message routers above have the
// contact first. Both have the same type, so the check in Route would not notice them being
// swapped.
void OnChatIsComposing(qtx_id, qtx_id session, qtx_id contact, const char* a, const char* b, const char* uri,
                       int32_t state) {
  NEED_REGISTRY;
  CHAT(session)->OnIsComposing(r->peers.Find(contact), a, b, uri, state);
}
void OnChatEnded(qtx_id session) {
  NEED_REGISTRY;
  CHAT(session)->OnEnded();
}

// ---- SMS (strict: nothing without a registered message control with a handler) ----
void OnSmsAccepted(qtx_id message) {
  NEED_REGISTRY;
  // MessageHandlerOf answers null for an unregistered message, and the event ends here without a
  // default handler.
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) handler->OnSmsAccepted();
}
void OnSmsDelivered(qtx_id, qtx_id message, int32_t v, const char* text) {
  NEED_REGISTRY;
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) handler->OnSmsDelivered(v, text);
}
void OnSmsFailed(qtx_id, qtx_id message, int32_t v, int32_t code) {
  NEED_REGISTRY;
  if (IMessageHandler* handler = MessageHandlerOf(r, message)) handler->OnSmsFailed(v, code);
}
void OnSmsReceived(qtx_id user, int32_t v, const char* sender, const char* text) {
  NEED_REGISTRY;
  // Looks the user up directly and not through USER, so the default user handler does not receive
  // the text.
  CUserControl* control = r->users.Find(user);
  if (control != nullptr && control->GetHandler() != nullptr) control->GetHandler()->OnSmsReceived(v, sender, text);
}
void OnRegistrationStarting(qtx_id user, int32_t a, int32_t b) {
  NEED_REGISTRY;
  USER(user)->OnRegistrationStarting(a, b);
}
void OnAudioDeviceChange(const char* id, const char* name, int32_t state) {
  // Concerns the whole device list and no single control, so the phone receives it without a
  // registry.
  Phone()->OnAudioDeviceChange(id, name, state);
}

// ---- fetches ----
#define FETCH(id) ResolveHandler(r->fetches, id, r->defaultFetch)
// The unnamed second value is dropped in the four fetch routers. The handle alone selects the
// handler, and an unknown one goes to the default fetch handler.
void OnFetchProgress(qtx_id fetch, uint64_t, int32_t a, int32_t b) {
  NEED_REGISTRY;
  FETCH(fetch)->OnProgress(a, b);
}
void OnFetchHeader(qtx_id fetch, uint64_t, const char* name, const char* value) {
  NEED_REGISTRY;
  FETCH(fetch)->OnHeader(name, value);
}
void OnFetchBody(qtx_id fetch, uint64_t, const char* type, const void* body, size_t length) {
  NEED_REGISTRY;
  // The length is passed beside the pointer, so the handler should go by it and not look for a
  // terminating NUL.
  FETCH(fetch)->OnBody(type, body, length);
}
void OnFetchComplete(qtx_id fetch, uint64_t, int32_t result, int32_t code) {
  NEED_REGISTRY;
  FETCH(fetch)->OnComplete(result, code);
}

// ---- watched dialogs, network ----
void OnPeerDialogStatus(qtx_id peer, qtx_id dialog, const qtx_peer_dialog_status* status) {
  NEED_REGISTRY;
  CRemoteCall* control = r->remoteCalls.Find(dialog);
  if (control == nullptr) {
    // The status may be null, and the control is then built without a target.
    const char* target = status != nullptr ? status->remoteNumber : nullptr;
    // Built for a dialog that is seen for the first time. A dialog found in the map keeps its
    // control, so the handler sees the same object again.
    control = new CRemoteCall(dialog, target);
  }
  // The status goes on as it came, so a handler must expect null as well.
  PEER(peer)->OnDialogStatus(control, status);
}
void OnNetworkChange() { Phone()->OnNetworkChange(); }

// ---- the transcription service: the one service control's handler, nothing without ----
INarvioServiceHandler* NarvioService() {
  CHandleRegistry* r = Reg();
  // Null covers three cases: no registry, no service control, and a control without a handler. The
  // callers need a single test.
  return r != nullptr && r->narvioService != nullptr ? r->narvioService->GetHandler() : nullptr;
}
void OnNarvioServiceState(NarvioServiceStateInfo state) {
  if (INarvioServiceHandler* h = NarvioService()) h->OnStateUpdated(state);
}
void OnNarvioRequestState(qtx_id request, NarvioRequestResultInfo state) {
  NEED_REGISTRY;
  // An upload of a call's recordings is its own request handler.
  if (CNarvioCallRecording* recording = r->narvioRecordings.Find(request)) {
    recording->OnStateUpdated(state);
    return;
  }
  ResolveHandler(r->narvioRequests, request, r->defaultNarvioRequest)->OnStateUpdated(state);
}
void OnNarvioEventState(int32_t kind, NarvioEventStateInfo state) {
  NEED_REGISTRY;
  // The service control passes the event on by its kind, so no handler is resolved here.
  if (r->narvioService != nullptr) r->narvioService->DispatchEventState(kind, state);
}
void OnNarvioContacts(qtx_id request, NarvioContactSearchInfo criteria, NarvioContactsListInfo list) {
  NEED_REGISTRY;
  // This answer has a default handler for unknown requests. Profile, summary and language answers
  // go to the service's handler and are dropped without one.
  ResolveHandler(r->narvioContacts, request, r->defaultNarvioContact)->OnContactsList(request, criteria, list);
}
void OnNarvioProfile(qtx_id request, NarvioProfileInfo profile) {
  if (INarvioServiceHandler* h = NarvioService()) h->OnProfile(request, profile);
}
void OnNarvioCallSummary(qtx_id request, NarvioCallSummaryInfo summary) {
  if (INarvioServiceHandler* h = NarvioService()) h->OnCallSummary(request, summary);
}
void OnNarvioLanguages(qtx_id request, NarvioTranscriptLanguagesInfo list) {
  if (INarvioServiceHandler* h = NarvioService()) h->OnTranscriptLanguages(request, list);
}

#undef USER
#undef CALL
#undef PEER
#undef CHAT
#undef PROBE
#undef FETCH
#undef NEED_REGISTRY

// Writes a router into its slot; a router whose signature is not its slot's does not compile.
template <int Slot, typename Router>
void Route(qtx_slot* table, Router* router) {
  // The cast below erases the function's type, so this is the last place where a mismatch can be
  // caught. A wrong signature would otherwise show up as garbled arguments when the engine calls
  // the slot.
  static_assert(std::is_same_v<Router, qtx::CallbackFn<Slot>>,
                "the router does not have the signature of its callback slot");
  table[Slot] = reinterpret_cast<qtx_slot>(router);
}

}  // namespace


// Expects a valid table, which InstallCallbacks checks before calling. Slots not named here keep
// what the engine put in them. A new router needs a line here, or its event will not reach it.
void InstallRouters(qtx_slot* t) {
  using namespace qtx;
  Route<kSlotUserRegistrationSuccess>(t, &OnUserRegistered);
  Route<kSlotUserUnregistrationSuccess>(t, &OnUserUnregistered);
  Route<kSlotUserRegistrationFailure>(t, &OnUserRegistrationFailed);
  Route<kSlotRegistrationRetrying>(t, &OnRegistrationRetrying);
  Route<kSlotMessagesWaiting>(t, &OnMessagesWaiting);
  // The two slots have similar names: this one gets the empty router, and the next one announces
  // the incoming call.
  Route<kSlotCallCreate>(t, &OnCallCreate);
  Route<kSlotCallCreated>(t, &OnIncomingCall);
  Route<kSlotCallAccepted>(t, &OnCallAccepted);
  Route<kSlotCallEarlyMedia>(t, &OnEarlyMedia);
  Route<kSlotCallCodecNegotiated>(t, &OnCodecInfo);
  Route<kSlotCallRinging>(t, &OnRinging);
  Route<kSlotCallRejected>(t, &OnRejected);
  Route<kSlotCallHold>(t, &OnHold);
  Route<kSlotCallUnhold>(t, &OnUnhold);
  Route<kSlotCallHangup>(t, &OnHangup);
  Route<kSlotCallTransferStarted>(t, &OnTransferStarted);
  Route<kSlotCallTransferSucceeded>(t, &OnTransferSucceeded);
  Route<kSlotCallTransferFailure>(t, &OnTransferFailed);
  Route<kSlotCallDtmfReceived>(t, &OnDtmfReceived);
  Route<kSlotCallDtmfResult>(t, &OnDtmfResult);
  // The second use of OnCodecInfo, which also serves the negotiated codec above.
  Route<kSlotCallCodecChanged>(t, &OnCodecInfo);
  Route<kSlotCallFailure>(t, &OnCallFailure);
  Route<kSlotUnknownCall>(t, &OnUnknownCall);
  Route<kSlotCallRecvUrl>(t, &OnUrlReceived);
  Route<kSlotCallReceiveText>(t, &OnTextReceived);
  Route<kSlotCallRedirected>(t, &OnRedirected);
  Route<kSlotCallReplace>(t, &OnCallReplaced);
  Route<kSlotCallLeftConference>(t, &OnLeftConference);
  Route<kSlotRecordingFinished>(t, &OnRecordingFinished);
  Route<kSlotPlaybackFinished>(t, &OnPlaybackFinished);
  Route<kSlotStunNetworkDiscovered>(t, &OnStunDiscovered);
  // The one-shot completion. Its signature must match this reserved slot's type just as for the
  // named ones.
  Route<kSlotReserved32>(t, &OnOneShot);
  Route<kSlotReserved34>(t, &OnFax);
  Route<kSlotReserved36>(t, &OnCb36);
  Route<kSlotReserved37>(t, &OnCb37);
  Route<kSlotReserved38>(t, &OnCb38);
  Route<kSlotCallRecordingFailure>(t, &OnRecordingFailed);
  Route<kSlotReserved40>(t, &OnCb40);
  Route<kSlotReserved41>(t, &OnCb41);
  Route<kSlotReserved42>(t, &OnCb42);
  Route<kSlotVideoStarted>(t, &OnVideoStarted);
  Route<kSlotVideoStopped>(t, &OnVideoStopped);
  Route<kSlotVideoFormatSelected>(t, &OnVideoFormat);
  Route<kSlotVideoOffered>(t, &OnVideoOffered);
  Route<kSlotSubscriptionRequest>(t, &OnSubscriptionRequest);
  Route<kSlotSubscriptionTerminated>(t, &OnSubscriptionTerminated);
  Route<kSlotContactStatus>(t, &OnContactStatus);
  Route<kSlotContactTerminated>(t, &OnContactTerminated);
  Route<kSlotContactRetrying>(t, &OnContactRetrying);
  Route<kSlotPublicationSucceeded>(t, &OnPublicationSucceeded);
  Route<kSlotPublicationRetrying>(t, &OnPublicationRetrying);
  Route<kSlotPublicationFailed>(t, &OnPublicationFailed);
  Route<kSlotMessageReceived>(t, &OnMessageReceived);
  Route<kSlotMessageSent>(t, &OnMessageSent);
  Route<kSlotMessageFailed>(t, &OnMessageFailed);
  Route<kSlotContactIsComposing>(t, &OnContactIsComposing);
  Route<kSlotCallAudioLevels>(t, &OnAudioLevels);
  Route<kSlotAudioInputLevelChange>(t, &OnInputLevel);
  Route<kSlotAudioOutputLevelChange>(t, &OnOutputLevel);
  Route<kSlotReserved67>(t, &OnCb67);
  Route<kSlotCallPeerInfo>(t, &OnPeerInfo);
  Route<kSlotCiscoServerFwd>(t, &OnServerForwarding);
  Route<kSlotCallSipHeaders>(t, &OnCallSipHeaders);
  Route<kSlotSecureCertificateError>(t, &OnCertificateError);
  Route<kSlotUserSipHeaders>(t, &OnUserSipHeaders);
  Route<kSlotCallRemoteCodecList>(t, &OnRemoteCodecList);
  Route<kSlotProbeError>(t, &OnProbeError);
  Route<kSlotProbeState>(t, &OnProbeState);
  Route<kSlotProbeSuccess>(t, &OnProbeSuccess);
  Route<kSlotProbeFailed>(t, &OnProbeFailed);
  Route<kSlotCallZrtpFailed>(t, &OnZrtpFailed);
  Route<kSlotCallZrtpSuccess>(t, &OnZrtpSuccess);
  Route<kSlotCallSecurityLevel>(t, &OnSecurityLevel);
  Route<kSlotCallZrtpSecondaryError>(t, &OnZrtpSecondaryError);
  Route<kSlotCallNetworkQualityLevel>(t, &OnNetworkQuality);
  Route<kSlotCallNetworkStatistics>(t, &OnNetworkStatistics);
  Route<kSlotAudioRingLevelChange>(t, &OnRingLevel);
  Route<kSlotSoundLoadCompleted>(t, &OnSoundLoaded);
  Route<kSlotCallHoldCompleted>(t, &OnHoldCompleted);
  Route<kSlotCallUnholdCompleted>(t, &OnUnholdCompleted);
  Route<kSlotCallCodecSelected>(t, &OnCodecSelected);
  Route<kSlotCallAutoAnswer>(t, &OnAutoAnswer);
  Route<kSlotFileTransferAccepted>(t, &OnTransferAccepted);
  Route<kSlotFileTransferRejected>(t, &OnTransferRejected);
  Route<kSlotFileTransferRequest>(t, &OnFileTransferRequest);
  // The write and read routers are the two that the engine calls on the SIP thread, so a handler
  // reached through them must not assume the application thread.
  Route<kSlotFileTransferWrite>(t, &OnTransferWrite);
  Route<kSlotFileTransferRead>(t, &OnTransferRead);
  Route<kSlotFileTransferError>(t, &OnTransferError);
  Route<kSlotFileTransferCompleted>(t, &OnTransferCompleted);
  Route<kSlotFileTransferProgress>(t, &OnTransferProgress);
  Route<kSlotContactChatAcceptTypes>(t, &OnContactChatAcceptTypes);
  Route<kSlotChatSessionRequest>(t, &OnChatSessionRequest);
  Route<kSlotChatSessionAccepted>(t, &OnChatAccepted);
  Route<kSlotChatSessionRejected>(t, &OnChatRejected);
  Route<kSlotChatSessionError>(t, &OnChatError);
  Route<kSlotChatSessionAcceptTypes>(t, &OnChatAcceptTypes);
  Route<kSlotChatSessionMessageReceived>(t, &OnChatMessageReceived);
  Route<kSlotChatSessionMessageSent>(t, &OnChatMessageSent);
  Route<kSlotChatSessionMessageFailed>(t, &OnChatMessageFailed);
  Route<kSlotChatSessionIsComposing>(t, &OnChatIsComposing);
  Route<kSlotChatSessionEnded>(t, &OnChatEnded);
  Route<kSlotSmsAccepted>(t, &OnSmsAccepted);
  Route<kSlotSmsDelivered>(t, &OnSmsDelivered);
  Route<kSlotSmsFailed>(t, &OnSmsFailed);
  Route<kSlotSmsReceived>(t, &OnSmsReceived);
  Route<kSlotRegistrationStarting>(t, &OnRegistrationStarting);
  Route<kSlotAudioDeviceStateChange>(t, &OnAudioDeviceChange);
  Route<kSlotFetchProgress>(t, &OnFetchProgress);
  Route<kSlotFetchHeader>(t, &OnFetchHeader);
  Route<kSlotFetchBody>(t, &OnFetchBody);
  Route<kSlotFetchComplete>(t, &OnFetchComplete);
  Route<kSlotPeerDialogStatus>(t, &OnPeerDialogStatus);
  Route<kSlotNetworkChangeDetected>(t, &OnNetworkChange);
  Route<kSlotNarvioServiceStateUpdated>(t, &OnNarvioServiceState);
  Route<kSlotNarvioRequestStateUpdated>(t, &OnNarvioRequestState);
  Route<kSlotNarvioEventState>(t, &OnNarvioEventState);
  Route<kSlotNarvioContactsList>(t, &OnNarvioContacts);
  Route<kSlotNarvioProfile>(t, &OnNarvioProfile);
  Route<kSlotNarvioCallSummary>(t, &OnNarvioCallSummary);
  Route<kSlotNarvioTranscriptLanguageList>(t, &OnNarvioLanguages);
}

}  // namespace XWrapperImp
