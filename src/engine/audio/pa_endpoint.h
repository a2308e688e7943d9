// Sound-device end of the graph over PortAudio: the configuration (formats, devices resolved
// through the device manager at each use, flags, source preset) and the endpoint that opens
// one input-only and one output-only stream whose callbacks clock the graph. Start, Stop and
// Reconfigure on control threads under the endpoint lock; callbacks on PortAudio's threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/base_endpoint.h"
#include "engine/audio/endpoint_config.h"

typedef void PaStream;

namespace qtx::platform {
class AlsaMixer;
}

namespace qtx::audio {

class PaConfig : public EndpointConfig {
 public:
  struct StreamParameters {
    int32_t device = -1;
    int32_t channelCount = 1;
    unsigned long sampleFormat = 8;  // paInt16
    double suggestedLatency = 0.01;
    void* hostApiSpecificStreamInfo = nullptr;
    int32_t sourcePreset = 0;
  };

  PaConfig() = default;
  PaConfig(int direction, const Format& format) : EndpointConfig(direction, format) {}
  PaConfig(const Format& in, const Format& out, uint64_t flags, int32_t preset)
      : EndpointConfig(in, out), flags_(flags), preset_(preset) {}
  PaConfig(const PaConfig& o) : EndpointConfig(o), flags_(o.flags_), preset_(o.preset_), ring_(o.ring_) {}
  PaConfig& operator=(const PaConfig& o);

  int QueryInterface(int id, void** out) override;
  void SetUseRingDevice(bool ring) { ring_ = ring; }
  int GetInputDevice() const;
  int GetOutputDevice() const;
  uint64_t& GetFlags() { return flags_; }
  void SetFlags(uint64_t mask) { flags_ |= mask; }
  void ClearFlags(uint64_t mask) { flags_ &= ~mask; }
  bool HasAllFlags(uint64_t mask) const { return (flags_ & mask) == mask; }
  uint64_t TestFlags(uint64_t mask) const { return flags_ & mask; }
  int32_t& GetSourcePreset() { return preset_; }
  StreamParameters GetInputParameters() const;
  StreamParameters GetOutputParameters() const;

  static double GetDefaultLatency(int) { return 0.01; }
  static int GetMaxInputChannels(int device);
  static int GetMaxOutputChannels(int device);
  static int GetDefaultSampleRate(int device);
  static void GetCandidateSampleRates(int device, std::vector<int>& rates);

 private:
  uint64_t flags_ = 0;
  int32_t preset_ = 0;
  bool ring_ = false;  // output side plays through the ring selection
};

// How regularly one direction's callbacks come: each call, and the gaps since the previous
// call longer than 25 ms and longer than 50 ms (a gap counts in one of the two only).
// Written by that direction's callback thread alone.
struct CallbackCounters {
  void Count(uint64_t nowMs);
  uint64_t lastMs = 0;  // 0: no call yet
  uint64_t calls = 0;
  uint64_t over25 = 0;
  uint64_t over50 = 0;
};

// Holds one direction's callbacks to the system clock where its device does not: ALSA's null
// and file plug-ins hand frames as fast as they are taken (some 300 M samples/s), which spins a
// core, fills a recording at once and grows a played file by gigabytes. A real device runs at
// most its buffer ahead of the clock, far less than the lead allowed, so it is never held.
// Written by that direction's callback thread alone (and reset before its stream starts).
struct CallbackPacer {
  static constexpr uint64_t kLeadNs = 500'000'000;    // how far ahead frames may run
  static constexpr uint64_t kBehindNs = 1'000'000'000;  // behind by more: counted afresh from now
  // At the start of a callback handing frames at rate: sleeps while the frames handled before
  // it run more than the lead ahead of the time since the first callback.
  void Pace(unsigned long frames, int rate);
  void Reset() {
    startNs = 0;
    handled = 0;
  }
  uint64_t startNs = 0;  // 0: no callback yet
  uint64_t handled = 0;  // frames handed since startNs
};

class PaEndpoint : public BaseEndpoint {
 public:
  using StatisticsCallback = std::function<void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)>;

  PaEndpoint(const PaConfig& config, StatisticsCallback callback);
  ~PaEndpoint() override;

  int Reconfigure(AutoPtr<EndpointConfig> config) override;
  bool HasInputVolume() override { return true; }
  // Device volumes through the ALSA mixer of the stream's card; 0.5 without one.
  double GetInputVolume() override;
  void SetInputVolume(double level) override;
  double GetOutputVolume() override;
  void SetOutputVolume(double level) override;
  StreamInfo GetInfo() override;
  static int IsSupported(PaConfig& config);

  int OnOutput(void* output, unsigned long frames);
  int OnInput(const void* input, unsigned long frames);

 protected:
  int InternalStart() override;
  int InternalStop() override;

 private:
  int PaOpen();
  int PaStart();
  int PaStop();
  int PaClose();
  void Rewrap();
  void OpenMixers(int inDev, int outDev);
  void CloseMixers();

  PaStream* inStream_ = nullptr;
  PaStream* outStream_ = nullptr;
  PaConfig config_;
  AutoPtr<ConstBufferWrapper> inBuffer_;
  AutoPtr<BufferWrapper> outBuffer_;
  std::mutex mixerLock_;  // the mixers are opened and closed while volumes may be asked
  std::unique_ptr<platform::AlsaMixer> inputMixer_;
  std::unique_ptr<platform::AlsaMixer> outputMixer_;
  bool pcmOutputVolume_ = true;
  StatisticsCallback statistics_;
  CallbackCounters outCounters_;
  CallbackCounters inCounters_;
  CallbackPacer outPacer_;
  CallbackPacer inPacer_;
};

}  // namespace qtx::audio
