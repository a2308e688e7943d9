// Endpoint without a device: its own clock threads drive the graph at the real-time pace of
// its formats, delivering silence on the input side and discarding what the output side
// pulls. Used by the builder when a side has no device, by music on hold and by tests.
#pragma once

#include <atomic>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/base_endpoint.h"
#include "sip/base/ThreadIf.h"

namespace qtx::audio {

class VirtualEndpoint : public BaseEndpoint {
 public:
  // One clock: converts elapsed real time into samples and ticks once per whole period.
  class Thread : public sip::ThreadIf, public BaseObject {
   public:
    class Callback : public virtual Object {
     public:
      virtual void OnTick() = 0;
    };
    Thread(int32_t rate, int32_t period, Callback* callback);
    ~Thread() override;

   protected:
    void thread() override;

   private:
    int32_t rate_;
    int32_t period_;
    AutoPtr<Callback> callback_;
  };

  explicit VirtualEndpoint(const EndpointConfig& config);
  ~VirtualEndpoint() override;

  int Reconfigure(AutoPtr<EndpointConfig>) override { return kFail; }
  StreamInfo GetInfo() override;
  void SetClockFactor(int32_t thousandths) { clockFactor_ = thousandths; }
  void SetDrift(int32_t thousandths) { SetClockFactor(thousandths); }

 protected:
  int InternalStart() override;
  int InternalStop() override;

 private:
  class VirtualCallback;
  void InputTick();
  void OutputTick();
  void DropClocks();

  EndpointConfig config_;
  AutoPtr<AutoBuffer> inputFrame_;   // all zeros
  AutoPtr<AutoBuffer> outputFrame_;  // overwritten by every read
  AutoPtr<Thread> inputClock_;
  AutoPtr<Thread> outputClock_;
  std::atomic<int32_t> clockFactor_{1000};
};

}  // namespace qtx::audio
