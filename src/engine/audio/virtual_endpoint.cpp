// Virtual endpoint ticks and the clock loop; see virtual_endpoint.h.
#include "engine/audio/virtual_endpoint.h"

#include <chrono>
#include <cstring>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

class VirtualEndpoint::VirtualCallback : public virtual Thread::Callback, public BaseObject {
 public:
  using Handler = void (VirtualEndpoint::*)();
  VirtualCallback(VirtualEndpoint* endpoint, Handler handler) : endpoint_(endpoint), handler_(handler) {}
  void OnTick() override { (endpoint_->*handler_)(); }

 private:
  VirtualEndpoint* endpoint_;  // not owned: the endpoint joins its clocks before it goes
  Handler handler_;
};

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

VirtualEndpoint::Thread::Thread(int32_t rate, int32_t period, Callback* callback)
    : rate_(rate), period_(period), callback_(callback) {}

VirtualEndpoint::Thread::~Thread() {
  AUDIO_LOG_DEBUG("~Thread " << Addr(this));
  shutdown();
  join();
  callback_.reset();
}

void VirtualEndpoint::Thread::thread() {
  const int32_t r = rate_;
  const int32_t p = period_;
  if (r <= 0 || p <= 0) return;  // a clock without a pace would spin
  int64_t last = NowMs();
  const int64_t g = Gcd(r, 1000);
  const int64_t num = r / g;
  const int64_t den = 1000 / g;
  int64_t wait = p * den / num;
  AUDIO_LOG_DEBUG("thread rate= " << r << " period= " << p << " init ms= " << wait << " convert= " << den << "/"
                                  << num);
  int64_t acc = 0;
  while (!isShutdown()) {
    if (wait > 0) {
      if (waitForShutdown(static_cast<uint64_t>(wait))) break;
    }
    const int64_t now = NowMs();
    acc += (now - last) * num / den;
    while (acc >= p) {
      acc -= p;
      callback_->OnTick();
    }
    wait = (p - acc) * den / num;
    last = now;
  }
}

VirtualEndpoint::VirtualEndpoint(const EndpointConfig& config) : BaseEndpoint("VirtualEndpoint"), config_(config) {
  AUDIO_LOG_DEBUG("VirtualEndpoint " << Addr(this));
}

VirtualEndpoint::~VirtualEndpoint() {
  AUDIO_LOG_DEBUG("~VirtualEndpoint " << Addr(this));
  DropClocks();
  inputFrame_.reset();
  outputFrame_.reset();
}

void VirtualEndpoint::DropClocks() {
  // Releasing the last reference joins the clock thread.
  inputClock_.reset();
  outputClock_.reset();
}

StreamInfo VirtualEndpoint::GetInfo() {
  StreamInfo info;
  info.inputName = "Virtual Endpoint";
  info.outputName = "Virtual Endpoint";
  const bool in = static_cast<bool>(inputClock_);
  const bool out = static_cast<bool>(outputClock_);
  info.direction = DirectionOf(in, out);
  info.type = EndpointType::kVirtual;
  return info;
}

int VirtualEndpoint::InternalStart() {
  AUDIO_LOG_DEBUG("InternalStart " << Addr(this));
  DropClocks();
  const int32_t factor = clockFactor_.load();
  auto rateOf = [factor](int32_t rate) {
    return factor == 1000 ? rate : static_cast<int32_t>(static_cast<int64_t>(rate) * factor / 1000);
  };
  if (config_.input && IsUsableFormat(*config_.input)) {
    const Format& in = *config_.input;
    inputFrame_ = AutoPtr<AutoBuffer>(new AutoBuffer(in));
    std::memset(inputFrame_->GetData(), 0, static_cast<size_t>(GetFrameBytes(in)));
    inputFrame_->SetThreadControl(sinkThread_.get());
    AutoPtr<Thread::Callback> cb(new VirtualCallback(this, &VirtualEndpoint::InputTick));
    inputClock_ = AutoPtr<Thread>(new Thread(rateOf(in.sampleRate), in.frameSamples, cb.get()));
    inputClock_->run("VirtualEndpoint::I");
  }
  if (config_.output && IsUsableFormat(*config_.output)) {
    const Format& out = *config_.output;
    outputFrame_ = AutoPtr<AutoBuffer>(new AutoBuffer(out));
    outputFrame_->SetThreadControl(sourceThread_.get());
    AutoPtr<Thread::Callback> cb(new VirtualCallback(this, &VirtualEndpoint::OutputTick));
    outputClock_ = AutoPtr<Thread>(new Thread(rateOf(out.sampleRate), out.frameSamples, cb.get()));
    outputClock_->run("VirtualEndpoint::O");
  }
  return kOk;
}

int VirtualEndpoint::InternalStop() {
  AUDIO_LOG_DEBUG("InternalStop " << Addr(this));
  DropClocks();
  return kOk;
}

void VirtualEndpoint::InputTick() {
  BaseAudioThread* t = sinkThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(static_cast<uint64_t>(config_.input->frameSamples));
  }
  if (sink_) sink_->Write(inputFrame_.get());
}

void VirtualEndpoint::OutputTick() {
  BaseAudioThread* t = sourceThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(static_cast<uint64_t>(config_.output->frameSamples));
  }
  if (source_) source_->Read(outputFrame_.get());
}

}  // namespace qtx::audio
