// Test doubles of the conference tests: a local stream mixer standing in for the device
// path (the test plays its device side by hand), a tone detector (Goertzel) and calls of both
// call managers that record holds and re-attach a tone stream to whatever mixer they get.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/call/call.h"
#include "engine/sip/sip_call.h"
#include "engine/call/user.h"
#include "engine/audio/audio_test_util.h"

namespace conference_test {

using namespace qtx::audio;
using audio_test::CollectSink;
using audio_test::ToneSource;
using qtx::AutoPtr;

// Magnitude of the tone at `freq` in `samples`, as an amplitude (a full sine of amplitude A
// gives about A).
inline double ToneLevel(const std::vector<int16_t>& samples, size_t from, double freq, int rate) {
  if (samples.size() <= from) return 0;
  const size_t n = samples.size() - from;
  const double w = 2 * M_PI * freq / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = samples[from + i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(power > 0 ? power : 0) / static_cast<double>(n);
}

// The device path's stream mixer as the conference sees it: it keeps what the driver
// registers; the test writes the local user's voice into `capture` and reads what they hear
// from `playback`.
class TestLocalMixer : public virtual StreamMixer, public qtx::BaseObject {
 public:
  int GetFrameSamples(int rate) override { return rate / 50; }
  int Register(Source* source, Sink* sink, void* owner) override {
    std::lock_guard<std::mutex> l(m);
    ++registrations;
    if (refuse) return kFail;
    playback = AutoPtr<Source>(source);
    capture = AutoPtr<Sink>(sink);
    return kOk;
  }
  int Unregister(Source* source, Sink* sink, Command* completion) override {
    std::lock_guard<std::mutex> l(m);
    ++unregistrations;
    if (source == playback.get()) playback.reset();
    if (sink == capture.get()) capture.reset();
    return kOk;
  }
  int GetOutputThreadControl(AutoPtr<ThreadControl>& out) override { return kFail; }
  int GetInputThreadControl(AutoPtr<ThreadControl>& out) override { return kFail; }
  std::list<StreamControl*> GetStreamControls() override { return {}; }

  // One device frame: the local voice in, what the local user hears out.
  void Device(Buffer* voice, Buffer* heard) {
    AutoPtr<Source> p;
    AutoPtr<Sink> c;
    {
      std::lock_guard<std::mutex> l(m);
      p = playback;
      c = capture;
    }
    if (c) c->Write(voice);
    if (p && p->Read(heard) == 0) {
      const auto* s = static_cast<const int16_t*>(heard->GetConstData());
      heardSamples.insert(heardSamples.end(), s, s + heard->GetFormat()->frameSamples);
    }
  }

  std::mutex m;
  AutoPtr<Source> playback;
  AutoPtr<Sink> capture;
  std::vector<int16_t> heardSamples;  // test thread only
  std::atomic<int> registrations{0};
  std::atomic<int> unregistrations{0};
  std::atomic<bool> refuse{false};
};

class TestUser : public qtx::User {
 public:
  TestUser() : User(qtx::PROTO_RTSP, "conf", "", "proxy.example.com", "", "conf", "100", nullptr, false, 0) {}
  int Register(int) override { return -2; }
  int Unregister(int) override { return -2; }
  int ReplaceRegistration() override { return -2; }
  void NetworkChanged(bool) override {}
  void HandleNetworkChangeFailure() override {}
  void ResolveServer(bool) override {}
  int CreateCall(std::shared_ptr<qtx::Call>&, int) override { return -2; }
  int AddContact(std::shared_ptr<void>& out) override {
    out.reset();
    return -2;
  }
  int PublishStatus() override { return 0; }
  int CancelPublication() override { return 0; }
  void Shutdown() override {}
  void Destroy() override {}
};

// What a test call of either kind records: its holds and mixer changes, and its tone source
// and collecting sink.
struct TestCallProbe {
  std::atomic<int> holds{0};
  std::atomic<int> mixerChanges{0};
  AutoPtr<ToneSource> source;
  AutoPtr<CollectSink> sink;
};

// A call whose audio is one tone source and one collecting sink: every mixer change moves
// them from the old mixer to the new one, as a media stream does. Base is the call class it
// stands for (a protocol-independent call, or a SIP call of the SIP call manager's map).
template <class Base>
class TestCallOf : public Base, public TestCallProbe {
 public:
  template <class... Args>
  explicit TestCallOf(bool withAudio, Args&&... args) : Base(std::forward<Args>(args)...) {
    if (withAudio) {
      const Format f(kPcm16, 8000, 1, 160);
      source = AutoPtr<ToneSource>(new ToneSource(f, 1000, 8000));
      sink = AutoPtr<CollectSink>(new CollectSink(f));
    }
  }
  int Hold() override {
    ++holds;
    return 0;
  }
  void OnMixerChanged() override {
    ++mixerChanges;
    if (!source) return;
    if (attached_) attached_->Unregister(source.get(), sink.get(), nullptr);
    attached_ = this->GetStreamMixer();
    if (attached_) attached_->Register(source.get(), sink.get(), reinterpret_cast<void*>(this->GetCallId()));
  }
  void onRecordingStarted() override {}
  void onRecordingStopped() override {}

 private:
  AutoPtr<StreamMixer> attached_;
};

class TestCall : public TestCallOf<qtx::Call> {
 public:
  TestCall(qtx::ProtoType_tag protocol, const std::shared_ptr<qtx::User>& user, bool withAudio = false)
      : TestCallOf<qtx::Call>(withAudio, protocol, user, 1) {}
};

class TestSipCall : public TestCallOf<qtx::SipCall> {
 public:
  explicit TestSipCall(const std::shared_ptr<qtx::User>& user, bool withAudio = false)
      : TestCallOf<qtx::SipCall>(withAudio, user, 1) {}
};

// Either kind as the tests hold it: the call, and what it recorded.
struct TestCallRef {
  std::shared_ptr<qtx::Call> call;
  TestCallProbe* probe = nullptr;
  qtx::Call* operator->() const { return call.get(); }
};

}  // namespace conference_test
