// The registration hook through which engine start-up creates the managers of later
// subsystems (call manager, SIP call manager, IAX2 manager, audio conference manager, ...):
// each registers a factory once (before the first qtxInitCallManager); qtxInitCallManager
// creates and starts them in stage order and qtxDestroyCallManager stops and destroys them
// in reverse order. Also holds the settings that entries store before start-up. Start and
// stop run under the lifecycle mutex on the host's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/api_types.h"

namespace qtx {

// Start order of the managers (lower first).
enum EngineStage : int {
  kStageCodecs = 10,          // codec implementations registered in the codec registry
  kStageCallManager = 20,     // protocol-independent call manager
  kStageSipCallManager = 30,  // SIP call manager and its thread
  kStageIax = 40,             // IAX2 manager when an IAX2 port is given
  kStageConference = 50,      // audio conference manager
};

// Values stored by entries before start-up and handed to the managers when they start.
struct EngineStartSettings {
  int sipTcpPort = -1;  // negative: the SIP UDP port in effect
  int sipTlsPort = -1;
  bool useReliableProvisional = false;  // the SIP call manager copies it when it is created
  qtx_slot videoFrameCallback = nullptr;
  // The default video picture size: unset is the unknown size, otherwise the size built
  // from these three values.
  bool videoResolutionSet = false;
  int videoWidth = 0;
  int videoHeight = 0;
  float videoFrameRate = 0;
  int videoBitrate = 256000;
  // Limits on the digit maps KPML subscribers send: a larger repetition count or a longer
  // map is refused like an invalid one.
  int kpmlMaxRepetition = 64;
  int kpmlMaxDigitMapLength = 512;
};

struct EngineStartParams {
  qtx_slot* callbackTable = nullptr;
  uint16_t sipUdpPort = 0;
  uint16_t iaxPort = 0;
  EngineStartSettings settings;
};

// Answer of a component for a protocol it does not run.
constexpr int kComponentNotMine = -6;

class EngineComponent {
 public:
  virtual ~EngineComponent() = default;
  // Non-zero fails the start: the components started before are stopped again.
  virtual int Start(const EngineStartParams& params) = 0;
  // Called in reverse start order once no entry uses the component any more.
  virtual void Stop() = 0;
  // After every qtxPollEvents drain while the engine runs (the SIP side polls its MSRP
  // sessions here), on the polling thread.
  virtual void OnPoll() {}
  // qtxStartCallManager / qtxIsCallManagerRunning for the protocol (ProtoType_tag);
  // kComponentNotMine when this component does not run it.
  virtual int StartProtocol(int protocol, int port) { return kComponentNotMine; }
  virtual int ProtocolPort(int protocol, int* port) { return kComponentNotMine; }
};

using EngineComponentFactory = std::unique_ptr<EngineComponent> (*)();

// Adds a manager to every later start. Not thread-safe with a running start.
void RegisterEngineComponent(int stage, const char* name, EngineComponentFactory factory);
// Removes every registration (tests).
void ClearEngineComponents();

// Settings the entries store before start-up (copied into EngineStartParams at start).
EngineStartSettings GetEngineStartSettings();
void SetEngineStartSettings(const EngineStartSettings& settings);
// Changes some fields in place under the registry lock, so that two entries storing
// different fields at once do not undo each other. `change` must not call back in here.
void UpdateEngineStartSettings(const std::function<void(EngineStartSettings&)>& change);

namespace detail {
// Used by the start-up entries only.
int StartEngineComponents(const EngineStartParams& params);
void StopEngineComponents();
void PollEngineComponents();
int StartProtocolOnComponents(int protocol, int port);
int ProtocolPortOfComponents(int protocol, int* port);
}  // namespace detail

}  // namespace qtx
