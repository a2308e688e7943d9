// The video default entries (video_entries.h).
#include "engine/sip/video_entries.h"

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_lifecycle.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace qtx {

CIFResolution VideoResolutionFromSettings(const EngineStartSettings& settings) {
  if (!settings.videoResolutionSet) return CIFResolution();
  return CIFResolution(settings.videoWidth, settings.videoHeight, settings.videoFrameRate);
}

}  // namespace qtx

namespace {

// Stores the change for later starts and, while the engine runs, hands the new values to
// the running SIP call manager (the entry guard keeps it alive meanwhile).
template <typename Change>
void StoreAndForward(Change change) {
  qtx::EngineStartSettings now;
  qtx::UpdateEngineStartSettings([&](qtx::EngineStartSettings& s) {
    change(s);
    now = s;
  });
  qtx::EngineEntryGuard guard;
  if (!guard.Held()) return;
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return;
  manager->SetVideoCallback(now.videoFrameCallback);
  manager->SetVideoResolution(qtx::VideoResolutionFromSettings(now));
  manager->SetVideoBitrate(now.videoBitrate);
}

}  // namespace

extern "C" {

qtx_result qtxSetVideoBitrate(int bitrate) {
  StoreAndForward([bitrate](qtx::EngineStartSettings& s) { s.videoBitrate = bitrate; });
  return qtx::kApiSuccess;
}

qtx_result qtxSetVideoResolution(int width, int height, float frameRate) {
  StoreAndForward([=](qtx::EngineStartSettings& s) {
    s.videoResolutionSet = true;
    s.videoWidth = width;
    s.videoHeight = height;
    s.videoFrameRate = frameRate;
  });
  return qtx::kApiSuccess;
}

qtx_result qtxResetVideoResolution() {
  StoreAndForward([](qtx::EngineStartSettings& s) {
    s.videoResolutionSet = false;
    s.videoWidth = 0;
    s.videoHeight = 0;
    s.videoFrameRate = 0;
  });
  return qtx::kApiSuccess;
}

qtx_result qtxSetVideoCallback(qtx_slot frameCallback) {
  StoreAndForward([frameCallback](qtx::EngineStartSettings& s) { s.videoFrameCallback = frameCallback; });
  qtx::EngineEntryGuard guard;
  if (guard.Held()) {
    if (qtx::CallManager* calls = qtx::GetCallManager()) calls->SetVideoCallback(frameCallback);
  }
  return qtx::kApiSuccess;
}

}  // extern "C"
