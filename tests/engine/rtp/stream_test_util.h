// Shared pieces of the media stream tests: socket addresses of loopback endpoints, an RTP
// socket of the port range whose next port is held for its RTCP, profiles from the codec
// manager, a mixer that logs registrations and exposes the registered source and sink, a tone
// and its share of a signal, a wait for the timer queue's pending jobs, and the sleeps of the
// stream threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/thread_sleeps.h"
#include "rtp/rtp_endpoint.h"
#include "utils/base/timer_queue.h"
#include "utils/base/timer_queue_drain.h"

namespace rtptest {

using enginetest::ThreadSleeps;

using qtx::AutoPtr;
using qtx::CodecProfile;
using qtx::audio::Format;

// The engine's form of a loopback endpoint's RTP address.
inline qtx::SocketAddress ToSock(const rtp::Endpoint& e) {
  qtx::SocketAddress a;
  sockaddr_storage ss;
  const socklen_t l = e.ToSockaddr(e.rtpPort, ss);
  std::memcpy(static_cast<void*>(&a), &ss, l);
  return a;
}

// A socket of the process-wide port range whose port + 1 is free as well, for a stream that
// keeps its RTCP apart, as RTSP media takes its pair: a port whose next one another program
// holds is passed over, and held until the pair is found so that the range does not hand it
// out again. The RTCP socket is bound here and waits with its RTP socket until the stream's
// session takes it as it opens its RTCP port, so that nobody takes that port meanwhile. The
// port is written into local; -1 when the range ran out.
inline int SocketWithFreeCompanion(qtx::SocketAddress& local) {
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  std::vector<int> passed;
  int socket = -1;
  int companion = -1;
  while (companion < 0) {
    qtx::SocketAddress at = local;
    socket = ports.GetAvailableSocket(at);
    if (socket < 0) break;
    companion = ports.BindCompanion(socket);
    if (companion < 0) {
      passed.push_back(socket);
      socket = -1;
    } else {
      local = at;
    }
  }
  for (int& s : passed) ports.ReleaseSocket(s);
  if (companion >= 0) ports.ReleaseCompanion(socket, companion);
  return socket;
}

inline AutoPtr<CodecProfile> Make(int id) {
  CodecProfile* p = nullptr;
  EXPECT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(id, &p), 0);
  AutoPtr<CodecProfile> a(p);
  if (p) p->Release();
  return a;
}

// Waits until every job queued on the timer queue so far has run, and the jobs those queued
// as they finished: a stream's registration waits for its unregistration's completion, which
// is let go at the end of the unregistration job.
inline void DrainTimerQueue() {
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(qtx::utils::test::DrainTimerQueue(std::chrono::seconds(5)));
}

// The mixer's side of registration, written into a log shared by several mixers.
struct MixerLog {
  std::mutex m;
  std::vector<std::string> entries;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(m);
    entries.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(m);
    return std::move(entries);
  }
};

class VirtualMixer : public qtx::audio::StreamMixer, public qtx::BaseObject {
 public:
  VirtualMixer(MixerLog* log, std::string name) : log_(log), name_(std::move(name)) {}
  int GetFrameSamples(int rate) override { return rate / 50; }
  int Register(qtx::audio::Source* source, qtx::audio::Sink* sink, void* owner) override {
    log_->Add("register " + name_);
    source_ = source;
    sink_ = sink;
    owner_ = owner;
    return 0;
  }
  int Unregister(qtx::audio::Source*, qtx::audio::Sink*, qtx::audio::Command* completion) override {
    log_->Add("unregister " + name_);
    if (keepCompletion) kept = AutoPtr<qtx::audio::Command>(completion);
    return 0;
  }
  int GetOutputThreadControl(AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  int GetInputThreadControl(AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  std::list<qtx::audio::StreamControl*> GetStreamControls() override { return {}; }
  // Set: the completion of an unregistration is kept, as by a removal not yet finalised.
  bool keepCompletion = false;
  AutoPtr<qtx::audio::Command> kept;
  void* owner_ = nullptr;
  qtx::audio::Source* source_ = nullptr;
  qtx::audio::Sink* sink_ = nullptr;

 private:
  MixerLog* log_;
  std::string name_;
};

inline std::vector<int16_t> Tone(int rate, int samples, int64_t& t, double hz = 400) {
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (auto& s : v) s = static_cast<int16_t>(8000 * std::sin(static_cast<double>(t++) * 2 * M_PI * hz / rate));
  return v;
}

inline void WriteFrame(qtx::audio::Sink* sink, const std::vector<int16_t>& pcm, int rate) {
  qtx::audio::AutoBuffer b(Format(qtx::audio::kPcm16, rate, 1, static_cast<int32_t>(pcm.size())));
  ASSERT_NE(b.GetData(), nullptr);
  std::memcpy(b.GetData(), pcm.data(), pcm.size() * 2);
  ASSERT_EQ(sink->Write(&b), 0);
}

// Power at `hz` relative to the whole signal (1 for a pure tone).
inline double ToneShare(const std::vector<int16_t>& x, int rate, double hz) {
  double re = 0, im = 0, total = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
    total += static_cast<double>(x[i]) * x[i];
  }
  if (total <= 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(x.size()) * total);
}

}  // namespace rtptest
