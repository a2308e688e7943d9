// The call entries (sip_call_entries.h).
#include "engine/sip/sip_call_entries.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/call/call.h"
#include "engine/call/call2.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_log.h"

namespace {

using qtx::Call;
using qtx::SipCallManager;

std::shared_ptr<Call> OtherProtocolCall(qtx_id id) {
  qtx::CallManager* manager = qtx::GetCallManager();
  return manager != nullptr ? manager->GetCall(id) : nullptr;
}

// An IAX2 or RTSP call gets `other`, a SIP call the manager's `sip`; -7 without a SIP manager.
qtx_result ManagerFirst(const char* name, qtx_id id, const std::function<int(Call&)>& other,
                        const std::function<int(SipCallManager&)>& sip) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    if (std::shared_ptr<Call> call = OtherProtocolCall(id)) return QTX_ENTRY_RESULT(other(*call));
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(sip(*manager));
  });
}

// Whichever manager holds the call; a SIP call is used under its manager's mutex. -1 unknown.
qtx_result Either(const char* name, qtx_id id, const std::function<int(Call&)>& operation) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    if (std::shared_ptr<Call> call = OtherProtocolCall(id)) return QTX_ENTRY_RESULT(operation(*call));
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    std::lock_guard lock(manager->Mutex());
    std::shared_ptr<Call> call = manager->GetCall(id);
    if (!call) {
      SCM_LOG(kError, "GetSipCall: Call " << id << " does not exist");
      return qtx::kApiBadArgument;
    }
    return QTX_ENTRY_RESULT(operation(*call));
  });
}

// The SIP call manager's outgoing call; its id written back also for a call that failed at
// once (its creation and failure events follow).
qtx_result SipCallCreate(qtx_id user, const char* callee, qtx_id* call, bool video) {
  SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
  uint64_t sipId = *call;
  const int result = manager->CallCreate(user, callee, sipId, video);
  if (result == 0) *call = sipId;
  return QTX_ENTRY_RESULT(result);
}

const char* MixTypeName(int type) {
  switch (type) {
    case 0: return "BOTH";
    case 1: return "LEFT";
    case 2: return "RIGHT";
    default: return "???";
  }
}

}  // namespace

extern "C" {

qtx_result qtxCallCreate(qtx_id user, const char* callee, qtx_id* call) {
  QTX_ENTRY_REQUIRE_INIT("CallCreate");
  QTX_ENTRY_REQUIRE_ARG(call);
  return qtx::api::Guarded("CallCreate", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    qtx::CallManager* calls = qtx::GetCallManager();
    qtx_id id = 0;
    const int created = calls != nullptr ? calls->CallCreate(user, id) : -4;
    if (created == -4) return SipCallCreate(user, callee, call, false);
    if (created != 0) return QTX_ENTRY_RESULT(created);
    std::shared_ptr<Call> made = calls->GetCall(id);
    auto* dialler = dynamic_cast<qtx::Call2*>(made.get());
    if (dialler == nullptr || callee == nullptr || dialler->Dial(callee) != 0) {
      calls->RemoveCall(id);
      return qtx::kApiFailure;
    }
    *call = id;
    return qtx::kApiSuccess;
  });
}

qtx_result qtxCallCreateVideo(qtx_id user, const char* callee, qtx_id* call) {
  QTX_ENTRY_REQUIRE_INIT("CallCreateVideo");
  QTX_ENTRY_REQUIRE_ARG(call);
  return qtx::api::Guarded("CallCreateVideo", static_cast<qtx_result>(qtx::kApiFailure),
                           [&]() -> qtx_result { return SipCallCreate(user, callee, call, true); });
}

qtx_result qtxCallRinging(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallRinging");
  return ManagerFirst(
      "CallRinging", call, [](Call& c) { return c.Ring(); }, [&](SipCallManager& m) { return m.CallRinging(call); });
}

qtx_result qtxCallAccept(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallAccept");
  return ManagerFirst(
      "CallAccept", call, [](Call& c) { return c.Accept(); }, [&](SipCallManager& m) { return m.CallAccept(call); });
}

qtx_result qtxCallHangup(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallHangup");
  return ManagerFirst(
      "CallHangup", call, [](Call& c) { return c.Hangup(-1, 1); },
      [&](SipCallManager& m) { return m.CallHangup(call, -1, true); });
}

qtx_result qtxCallHold(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallHold");
  return ManagerFirst(
      "CallHold", call, [](Call& c) { return c.Hold(); }, [&](SipCallManager& m) { return m.CallHold(call); });
}

qtx_result qtxCallUnhold(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallUnhold");
  return ManagerFirst(
      "CallUnhold", call, [](Call& c) { return c.Unhold(); }, [&](SipCallManager& m) { return m.CallUnhold(call); });
}

qtx_result qtxUnattendedCallTransfer(qtx_id call, const char* target) {
  QTX_ENTRY_REQUIRE_INIT("UnattendedCallTransfer");
  QTX_ENTRY_REQUIRE_ARG(target);
  return Either("UnattendedCallTransfer", call, [&](Call& c) { return c.UnattendedTransfer(target); });
}

qtx_result qtxAttendedCallTransfer(qtx_id call, qtx_id otherCall) {
  QTX_ENTRY_REQUIRE_INIT("AttendedCallTransfer");
  return qtx::api::Guarded("AttendedCallTransfer", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    std::shared_ptr<Call> first = OtherProtocolCall(call);
    std::shared_ptr<Call> second = OtherProtocolCall(otherCall);
    if (first && second) return QTX_ENTRY_RESULT(first->AttendedTransfer(second));
    if (first || second) return qtx::kApiFailure;
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(manager->AttendedCallTransfer(call, otherCall));
  });
}

qtx_result qtxCallSendDtmf(qtx_id call, int dtmfCode) {
  QTX_ENTRY_REQUIRE_INIT("CallSendDtmf");
  return ManagerFirst(
      "CallSendDtmf", call, [&](Call& c) { return c.SendDTMF(dtmfCode); },
      [&](SipCallManager& m) { return m.CallSendDtmf(call, dtmfCode); });
}

qtx_result qtxCallOpenFile(qtx_id call, const char* fileName, int recording) {
  QTX_ENTRY_REQUIRE_INIT("CallOpenFile");
  QTX_ENTRY_REQUIRE_ARG(fileName);
  return Either("CallOpenFile", call, [&](Call& c) {
    return c.OpenRecording(fileName, static_cast<qtx::audio::eCallRecording_tag>(recording));
  });
}

qtx_result qtxCallStartRecordInFile(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallStartRecordInFile");
  return Either("CallStartRecordInFile", call, [](Call& c) { return c.StartRecording(); });
}

qtx_result qtxCallStopRecordInFile(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallStopRecordInFile");
  return Either("CallStopRecordInFile", call, [](Call& c) { return c.StopRecording(); });
}

qtx_result qtxCallCloseFile(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallCloseFile");
  return Either("CallCloseFile", call, [](Call& c) { return c.CloseRecording(); });
}

qtx_result qtxCallConfigureRecordInFile(qtx_id call, int format) {
  QTX_ENTRY_REQUIRE_INIT("CallConfigureRecordInFile");
  return Either("CallConfigureRecordInFile", call, [&](Call& c) {
    return c.SetRecordingFormat(static_cast<qtx::eCallRecordingFormat_tag>(format));
  });
}

qtx_result qtxCallRefresh(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallRefresh");
  return Either("CallRefresh", call, [](Call& c) { return c.Refresh(1); });
}

qtx_result qtxCallMuteLocal(qtx_id call, int flag) {
  QTX_ENTRY_REQUIRE_INIT("CallMuteLocal");
  return Either("CallMuteLocal", call, [&](Call& c) { return c.MuteLocal(flag); });
}

qtx_result qtxCallMuteRemote(qtx_id call, int flag) {
  QTX_ENTRY_REQUIRE_INIT("CallMuteRemote");
  return Either("CallMuteRemote", call, [&](Call& c) { return c.MuteRemote(flag); });
}

qtx_result qtxSetCallMixType(qtx_id call, int mixType) {
  QTX_ENTRY_REQUIRE_INIT("SetCallMixType");
  SCM_LOG(kDebug, "SetCallMixType: callId= " << call << " mixType= " << mixType << ", " << MixTypeName(mixType));
  return Either("SetCallMixType", call,
                [&](Call& c) { return c.SetMixType(static_cast<qtx::audio::eStreamMixType_tag>(mixType)); });
}

qtx_result qtxSetCallMusicService(qtx_id call, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetCallMusicService");
  return Either("SetCallMusicService", call, [&](Call& c) {
    c.SetMusicService(flag != 0);
    return 0;
  });
}

qtx_result qtxTakeCall(qtx_id user, qtx_id peerDialog, qtx_id* call) {
  QTX_ENTRY_REQUIRE_INIT("TakeCall");
  QTX_ENTRY_REQUIRE_ARG(call);
  SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
  uint64_t id = *call;
  const int result = manager->TakeCall(user, peerDialog, id);
  if (result == 0) *call = id;
  return QTX_ENTRY_RESULT(result);
}

}  // extern "C"
