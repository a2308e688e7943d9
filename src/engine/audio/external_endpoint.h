// Endpoint driven by the application's own audio I/O: blocks of any size up to the one given
// to Init are re-blocked into fixed internal frames (our own FIFO), and the graph's input and
// output chains run once per internal frame on the application's calling thread. Start posts
// the request event; stop calls the application's synchronous stop hook.
#pragma once

#include <atomic>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/base_endpoint.h"
#include "engine/core/event.h"

namespace qtx {

// Slot 82, no arguments: the application should start calling the process entry.
class CExternalAudioRequested : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override { RaiseSlot<kSlotExternalAudioRequested>(table); }
  void Print(std::ostream& out) const override { out << "[CExternalAudioRequested]"; }
};

}  // namespace qtx

namespace qtx::audio {

class ExternalEndpoint : public BaseEndpoint {
 public:
  using SyncStopCallback = void (*)(void* context);

  static ExternalEndpoint* Instance();
  ExternalEndpoint();
  ~ExternalEndpoint() override;

  int SetInternalPeriod(int ms);
  int Init(int rate, int samplesPerBlock);
  int SetSyncStopCbk(SyncStopCallback callback, void* context);
  int Process(const int16_t* input, int16_t* output, int frames, int delayMs);
  bool IsConfigured();
  Format GetInternalFormat();

  int Reconfigure(AutoPtr<EndpointConfig>) override { return kFail; }
  StreamInfo GetInfo() override;

 protected:
  int InternalStart() override;
  int InternalStop() override;

 private:
  void InputFrame(const int16_t* samples, int count);
  void OutputFrame(int16_t* samples, int count);

  int period_ = 20;
  Format externalFormat_;
  Format internalFormat_;
  AutoPtr<ConstBufferWrapper> inputView_;
  AutoPtr<BufferWrapper> outputView_;
  std::atomic<bool> configured_{false};
  int inputDelay_ = 0;
  int outputDelay_ = 0;
  std::atomic<SyncStopCallback> syncStop_{nullptr};
  std::atomic<void*> syncStopContext_{nullptr};
  // Re-blocking FIFOs, sized by Init: the gathered input and the produced, unplayed output.
  std::vector<int16_t> inFifo_;
  int inFill_ = 0;
  std::vector<int16_t> outFifo_;
  int outFill_ = 0;
  int outRead_ = 0;
  bool haveInput_ = false;
  bool haveOutput_ = false;
};

}  // namespace qtx::audio
