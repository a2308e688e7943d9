// The list of managers that qtxInitCallManager creates and qtxDestroyCallManager takes down,
// in start order (engine/core/engine_components.h). Each manager's owner adds one line:
//   qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &CreateSipCallManagerComponent);
#include "engine/api/builtin_components.h"

#include "engine/api/engine_call_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/audio/device/audio_component.h"
#include "engine/call/call_manager_component.h"
#include "engine/codec/codec_component.h"
#include "engine/core/engine_components.h"
#include "engine/iax2/iax2_call_manager.h"
#include "engine/msrp/msrp_component.h"
#include "engine/narvio/narvio_component.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/video/stream/video_stream_engine.h"

namespace qtx::api {

void RegisterBuiltInComponents() {
  qtx::RegisterEngineComponent(qtx::kStageCodecs, "Codecs", &qtx::CreateCodecComponent);
  qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &CreateEngineCallManagerComponent);
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
  qtx::RegisterEngineComponent(qtx::kStageMsrp, "MsrpManager", &qtx::CreateMsrpComponent);
  qtx::RegisterEngineComponent(qtx::kStageIax, "CallManagerProtocols", &qtx::CreateCallManagerProtocolsComponent);
  qtx::RegisterEngineComponent(qtx::audio::kStageAudioManager, "AudioManager", &qtx::audio::CreateAudioComponent);
  qtx::RegisterEngineComponent(qtx::kStageVideoEngine, "VideoEngine", &qtx::CreateVideoEngineComponent);
  // After both call managers, so it starts with them and stops (detaching itself) first.
  qtx::RegisterEngineComponent(qtx::kStageConference, "ConferenceManager", &qtx::audio::CreateConferenceComponent);
  // Last, so it stops first: the transcription client's requests end before the call managers.
  qtx::RegisterEngineComponent(qtx::narvio::kStageNarvio, "NarvioService", &qtx::narvio::CreateNarvioComponent);
}

}  // namespace qtx::api
