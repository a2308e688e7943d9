// The phone's engine handler (CPhone as IPhoneHandler): the wake-up that turns queued engine
// events into one delivery job of the application thread, and the phone-wide events that
// delivery brings (levels, incoming calls of no account, device volumes and states, network
// changes). OnEventsPending runs on engine threads, everything else on the application
// thread inside the event poll.
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/LocalTime.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "Phone.IPhonehandler";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

void CPhone::OnEventsPending(void* /*context*/) {
  // Only the job is built here, on the engine thread. It polls through the process-wide
  // binding, so a job still waiting when the phone goes cannot reach a destroyed phone.
  CAPIProviderManager::GetInstance().GetScheduler().AddEvent([] { XWrapperImp::PollEvents(); }, GetLocalTimeNow(), 0,
                                                             u"Wrapper event");
}

void CPhone::PollEngineEvents() { libraryWrapper_.PollEvents(); }

void CPhone::OnAudioLevels(double input, double output) {
  inputLevel_.Update(input);
  outputLevel_.Update(output);
  // Whole numbers, truncated toward zero.
  options_.audio.SetAudioLevels(static_cast<int32_t>(inputLevel_.GetLevel()),
                                static_cast<int32_t>(outputLevel_.GetLevel()));
}

void CPhone::OnIncomingCall(XWrapperImp::ICallControl* call, const char* remoteName, const char* remoteUser,
                            const char* remoteHost, const char* calledUser, int32_t answerAfter) {
  CFeaturePermissionsManager& features = permissionsManager_;
  if (features.IsFeatureEnabled(u"reject_anonymous_calls") && options_.general.rejectAnonymousCalls.GetValue()) {
    if (call) call->Hangup();
    Debug(__LINE__, Concat(u"Rejecting Anonymous Call from: ", remoteHost));
    if (call) call->Release();
    return;
  }
  if (features.IsFeatureEnabled(u"limit_call_count") && calls_.GetCount() >= 2) {
    if (call) call->Hangup();
    Debug(__LINE__, Concat(u"Call limit reached; rejecting incoming call. Current call count = ",
                           static_cast<int64_t>(calls_.GetCount())));
    if (call) call->Release();
    return;
  }
  CreateIncomingCall(call, nullptr, UTF8ToU16(remoteName ? remoteName : ""), UTF8ToU16(remoteUser ? remoteUser : ""),
                     UTF8ToU16(remoteHost ? remoteHost : ""), UTF8ToU16(calledUser ? calledUser : ""), answerAfter);
}

void CPhone::OnInputLevel(int32_t /*device*/, uint64_t percent) {
  options_.audio.input_volume = CPropertyIntegerBase<int>(static_cast<int>(percent));
}

void CPhone::OnOutputLevel(int32_t /*device*/, uint64_t percent) {
  options_.audio.output_volume = CPropertyIntegerBase<int>(static_cast<int>(percent));
}

void CPhone::OnAudioDeviceChange(const char* /*id*/, const char* name, int32_t state) {
  const std::u16string device = UTF8ToU16(name ? name : "");
  switch (state) {
    case 4:  // DEFAULT_CHANGED
      FirePhone({CVariant(u"audio_default_changed"), CVariant(u""), CVariant(0), CVariant::FromBool(false)});
      return;
    case 3:  // UNPLUGGED
      FirePhone({CVariant(u"audio_detected"), CVariant(device), CVariant(0), CVariant::FromBool(false)});
      return;
    case 0: {  // ACTIVE
      // A device of both directions counts for either (the engine's device list, slots 52, 53).
      const bool input = XWrapperImp::FindAudioDevice(name, 0) >= 0;
      const bool output = XWrapperImp::FindAudioDevice(name, 1) >= 0;
      Debug(__LINE__, Concat(u"Audio device active: ", device, input ? u" (input)" : u"", output ? u" (output)" : u""));
      // A configured device that returns is taken up again without the user's help.
      CAudioOptions& audio = options_.audio;
      if (input && device == audio.ActiveInputSelection().name.GetValue()) audio.ApplyInputDevice();
      if (output && device == audio.ActiveOutputSelection().name.GetValue()) audio.ApplyOutputDevice();
      if (device == audio.selectedRingingDevice.name.GetValue()) audio.ApplyRingingDevice();
      FirePhone({CVariant(u"audio_detected"), CVariant(device), CVariant(0), CVariant::FromBool(true)});
      return;
    }
    default:
      return;
  }
}

void CPhone::OnNetworkChange() {
  Debug(__LINE__, u"Network change apply.");
  FirePhone({CVariant(u"restart_network")});
  ReportUsage(u"Phone", u"Restart - network");
  options_.contactServices.RestartServices();
}
