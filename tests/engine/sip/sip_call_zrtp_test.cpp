// ZRTP in SIP calls, end to end: two calls whose audio streams send to each other on
// loopback run a real exchange; the reports come back through the timer queue under the
// manager's mutex. First contact is unverified (level 1); a confirmed SAS is verified, also
// in the next call between the same two caches; a rejection drops to 0. Enabling twice,
// disabling, and SAS confirmation before a result. With video streams (a recording video
// engine whose ZRTP packets travel between the two calls on a thread of their own): the
// video exchange in multistream mode from the audio result, and its failure.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error_msg.h"
#include "engine/sip/sip_call_fixture.h"
#include "engine/video/recording_video_engine.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/stream/video_stream_engine.h"
#include "utils/base/timer_queue.h"
#include "zrtp/session.h"
#include "zrtp/zid_cache.h"

namespace qtx::sipcalltest {
namespace {

using test::VideoOp;
using test::VideoRecord;

// Carries the ZRTP packets of two video streams (slots 0 and 1) to the other slot's
// endpoint on a thread of its own, as the real streams carry them in RTP, and polls both
// endpoints for their retransmissions. An endpoint sends under its own lock, so nothing is
// delivered from inside a send.
class ZrtpVideoWire {
 public:
  ZrtpVideoWire() : thread_([this] { Run(); }) {}
  ~ZrtpVideoWire() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Attach(int slot, const std::shared_ptr<zrtp::ZRTP>& endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_[slot] = endpoint;
  }
  void Send(int from, const uint8_t* data, uint64_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({1 - from, std::vector<uint8_t>(data, data + length)});
    }
    wake_.notify_all();
  }
  // While held, packets wait on the wire: no video exchange can finish.
  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = held;
    }
    wake_.notify_all();
  }

 private:
  struct Packet {
    int to;
    std::vector<uint8_t> bytes;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_ || (!held_ && !queue_.empty()); });
      if (held_) continue;
      std::vector<Packet> packets;
      packets.swap(queue_);
      std::shared_ptr<zrtp::ZRTP> endpoints[2] = {endpoints_[0].lock(), endpoints_[1].lock()};
      lock.unlock();
      for (const Packet& p : packets) {
        if (endpoints[p.to]) endpoints[p.to]->process(p.bytes.data(), p.bytes.size());
      }
      for (const auto& e : endpoints) {
        if (e) e->poll();
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool held_ = false;
  std::vector<Packet> queue_;
  std::weak_ptr<zrtp::ZRTP> endpoints_[2];
  std::thread thread_;  // last: starts once the rest is made
};

// A recording video stream whose ZRTP goes over the wire in its call's slot; `tamper`, when
// set, changes the configuration the call attaches (a peer that disagrees).
class WiredVideoStream : public virtual VideoStreamInt, public BaseObject {
 public:
  WiredVideoStream(const AutoPtr<VideoStreamInt>& inner, std::shared_ptr<ZrtpVideoWire> wire, int slot,
                   std::function<void(zrtp::Config&)> tamper)
      : inner_(inner), wire_(std::move(wire)), slot_(slot), tamper_(std::move(tamper)) {}

  int Create() override { return inner_->Create(); }
  int Start() override { return inner_->Start(); }
  void Stop() override { inner_->Stop(); }
  bool IsRunning() const override { return inner_->IsRunning(); }
  int Hold() override { return inner_->Hold(); }
  int Unhold() override { return inner_->Unhold(); }
  int SendRawFrame(int w, int h, const uint8_t* d, int n) override { return inner_->SendRawFrame(w, h, d, n); }
  int SendI420Frame(int w, int h, const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us,
                    int vs) override {
    return inner_->SendI420Frame(w, h, y, u, v, ys, us, vs);
  }
  int ResetSink(const CIFResolution& size, int bitrate) override { return inner_->ResetSink(size, bitrate); }
  int NotifyStarted() override { return inner_->NotifyStarted(); }
  int NotifyStopped() override { return inner_->NotifyStopped(); }
  int ResetDecoders(CodecList* codecs) override { return inner_->ResetDecoders(codecs); }
  void SetLocalAddr(const SocketAddress& local, int socket) override { inner_->SetLocalAddr(local, socket); }
  int GetSocket() const override { return inner_->GetSocket(); }
  void SetRemoteAddr(const SocketAddress& remote) override { inner_->SetRemoteAddr(remote); }
  void SetRemoteRtcpPort(int port) override { inner_->SetRemoteRtcpPort(port); }
  std::vector<HeldVideoPacket> TakeHeldPackets() override { return inner_->TakeHeldPackets(); }
  void GiveHeldPackets(std::vector<HeldVideoPacket> packets) override { inner_->GiveHeldPackets(std::move(packets)); }
  void SetEncoder(CodecProfile* profile, int payloadType) override { inner_->SetEncoder(profile, payloadType); }
  RocTable SRTPGetStreamROC() override { return inner_->SRTPGetStreamROC(); }
  void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                     const RocTable& rocs) override {
    inner_->SetSrtpParams(tagLength, remoteKey, localKey, keyLength, rocs);
  }
  void SetCollisionState(RTPCollisionState state, int maxCollisions) override {
    inner_->SetCollisionState(state, maxCollisions);
  }
  void SetRtcpFeedback(uint32_t permissions) override { inner_->SetRtcpFeedback(permissions); }
  int AttachZrtpConfig(zrtp::Config& config) override {
    const int result = inner_->AttachZrtpConfig(config);
    if (result != 0) return result;
    // What a real stream fills in: its packet sender and its SSRC.
    std::shared_ptr<ZrtpVideoWire> wire = wire_;
    const int slot = slot_;
    config.sendPacket = [wire, slot](const uint8_t* data, uint64_t length) { wire->Send(slot, data, length); };
    config.ssrc = 0x1000u + static_cast<uint32_t>(slot);
    if (tamper_) tamper_(config);
    return 0;
  }
  int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) override {
    const int result = inner_->AttachZrtp(endpoint);
    wire_->Attach(slot_, endpoint);
    return result;
  }
  int ApplyZrtpResult(const zrtp::ZRTPResult& result) override { return inner_->ApplyZrtpResult(result); }

 protected:
  ~WiredVideoStream() override = default;

 private:
  AutoPtr<VideoStreamInt> inner_;
  std::shared_ptr<ZrtpVideoWire> wire_;
  const int slot_;
  std::function<void(zrtp::Config&)> tamper_;
};

// The recording engine, its streams wired: a call's stream takes the slot its call id was
// given (a call without one gets an unwired recording stream).
class WiredVideoEngine : public test::RecordingVideoEngine {
 public:
  static AutoPtr<WiredVideoEngine> Make(std::shared_ptr<ZrtpVideoWire> wire) {
    return AutoPtr<WiredVideoEngine>(new WiredVideoEngine(std::move(wire)));
  }
  void SetSlot(int64_t callId, int slot, std::function<void(zrtp::Config&)> tamper = nullptr) {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    slots_[callId] = {slot, std::move(tamper)};
  }
  int CreateStream(bool hasOutput, PendingEventList* events, int64_t callId, const CIFResolution& resolution,
                   int bitrate, VideoEndpointInt* endpoint, CodecList* codecs, AutoPtr<VideoStreamInt>& out) override {
    const int result =
        RecordingVideoEngine::CreateStream(hasOutput, events, callId, resolution, bitrate, endpoint, codecs, out);
    std::lock_guard<std::mutex> lock(slotsMutex_);
    const auto slot = slots_.find(callId);
    if (result == 0 && out && slot != slots_.end()) {
      out = AutoPtr<VideoStreamInt>(new WiredVideoStream(out, wire_, slot->second.first, slot->second.second));
    }
    return result;
  }

 protected:
  explicit WiredVideoEngine(std::shared_ptr<ZrtpVideoWire> wire) : wire_(std::move(wire)) {}
  ~WiredVideoEngine() override = default;

 private:
  std::shared_ptr<ZrtpVideoWire> wire_;
  std::mutex slotsMutex_;
  std::map<int64_t, std::pair<int, std::function<void(zrtp::Config&)>>> slots_;
};

std::vector<uint32_t> Codes(const zrtp::AlgorithmList& list) { return std::vector<uint32_t>(list.begin(), list.end()); }

class SipCallZrtp : public SipCallTest {
 protected:
  void SetUp() override {
    SipCallTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      // Named per process: another run of this suite on the machine must not share them.
      const std::string path =
          ::testing::TempDir() + "zid" + std::to_string(::getpid()) + "_" + std::to_string(i) + ".cache";
      std::remove(path.c_str());
      caches_[i] = std::make_shared<zrtp::ZIDCache>(sip::Data(path));
      cachePaths_[i] = path;
    }
  }
  void TearDown() override {
    // The timer thread started the video endpoints (ZRTP's MACs): OpenSSL's state for that
    // thread is released now, since at the process's exit OpenSSL cleans up before the
    // thread ends and leak checking would report it.
    EXPECT_TRUE(OnTimerThread([] { OPENSSL_thread_stop(); }));
    SipCallTest::TearDown();
    for (int i = 0; i < 2; ++i) {
      caches_[i].reset();
      std::remove(cachePaths_[i].c_str());
    }
  }

  // A pair of calls keyed against each other; each side's events in got_[0], got_[1].
  void Pair(std::shared_ptr<SipCall>& a, std::shared_ptr<SipCall>& b) { MakePair(a, b, false, nullptr); }
  // The same with a video stream on each call, wired to each other; `tamper` changes the
  // video configuration b's call attaches. The video streams are made first, while no
  // audio result can exist yet.
  void VideoPair(std::shared_ptr<SipCall>& a, std::shared_ptr<SipCall>& b,
                 std::function<void(zrtp::Config&)> tamper = nullptr) {
    account_->AddCodec(kCodecH264Pt118);
    MakePair(a, b, true, std::move(tamper));
  }
  void MakePair(std::shared_ptr<SipCall>& a, std::shared_ptr<SipCall>& b, bool video,
                std::function<void(zrtp::Config&)> tamper) {
    std::lock_guard lock(manager_.Mutex());
    a = NewCall(1);
    b = NewCall(0);
    if (video) {
      for (int i = 0; i < 2; ++i) {
        SipCall& call = i == 0 ? *a : *b;
        engine_->SetSlot(static_cast<int64_t>(call.GetCallId()), i, i == 1 ? tamper : nullptr);
        call.SetVideoEndpointFactory(realVideo_ ? realVideo_ : AutoPtr<VideoEndpointFactory>(engine_.get()));
        call.AddVideo(CIFResolution("CIF", 1), 256000, pictureCallback_, true);
      }
    }
    b->SetRemoteName("alice");
    zrtp::Config config;
    a->SetupZrtp(config, caches_[0]);
    b->SetupZrtp(config, caches_[1]);
    for (auto [self, peer] : {std::pair{a, b}, std::pair{b, a}}) {
      self->SetRemoteAddr(peer->GetLocalAudioAddr());
      self->SelectAudioCodec(Codec(*self, kCodecPcmu), 0, 101);
      if (!video) continue;
      self->SetVideoRemoteAddr(peer->GetLocalVideoAddr());
      self->SelectVideoCodec(Codec(*self, kCodecH264Pt118), 118);
      ASSERT_EQ(self->CreateVideoStream(true, true), 0);
    }
    // Nothing for video before the audio exchange has a result.
    EXPECT_EQ(engine_->Count(VideoOp::AttachZrtpConfig), 0u);
    ASSERT_EQ(a->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
    ASSERT_EQ(b->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
  }
  // Waits (bounded, the manager's mutex held only to look) until one of the calls' video
  // exchanges has ended.
  bool AVideoExchangeOver(const std::shared_ptr<SipCall>& a, const std::shared_ptr<SipCall>& b) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(manager_.Mutex());
        for (const auto* call : {&a, &b}) {
          const auto& endpoint = (*call)->GetZrtpEndpoint(true);
          if (endpoint && !endpoint->state()) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits (bounded) with the manager's mutex held by the caller until both calls' audio or
  // video endpoints have finished: their reports queue up behind the mutex.
  static bool BothFinishedHoldingTheMutex(const std::shared_ptr<SipCall>& a, const std::shared_ptr<SipCall>& b,
                                          bool video) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((a->GetZrtpEndpoint(video)->state() || b->GetZrtpEndpoint(video)->state()) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !a->GetZrtpEndpoint(video)->state() && !b->GetZrtpEndpoint(video)->state();
  }
  // Runs `work` on the timer thread after every task queued there so far.
  static bool OnTimerThread(const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    utils::TimerQueue::GetInstance().Schedule(
        [&] {
          work();
          std::lock_guard<std::mutex> l(m);
          ran = true;
          cv.notify_all();
        },
        utils::kNoId, 0);
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return ran; });
  }
  // Every task queued on the timer thread so far has run, and its events are in got_.
  void DrainTimerQueue() {
    ASSERT_TRUE(OnTimerThread([] {}));
    for (std::string& e : TakeEvents()) got_.push_back(std::move(e));
  }

  // Events of the call with that id so far, delivered; waits (bounded) until `done`.
  bool WaitEvents(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      for (std::string& e : TakeEvents()) got_.push_back(std::move(e));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool Got(const std::string& prefix) const {
    for (const std::string& e : got_)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : got_) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::shared_ptr<zrtp::ZIDCache> caches_[2];
  std::string cachePaths_[2];
  std::vector<std::string> got_;
  std::shared_ptr<ZrtpVideoWire> wire_ = std::make_shared<ZrtpVideoWire>();
  AutoPtr<WiredVideoEngine> engine_ = WiredVideoEngine::Make(wire_);
  // Set before VideoPair: the calls' streams are the real engine's, over their own sockets.
  AutoPtr<VideoEndpointFactory> realVideo_;
  qtx_slot pictureCallback_ = reinterpret_cast<qtx_slot>(+[] {});
};

// The pictures the host's video callback received, by call id.
struct ShownPictures {
  std::mutex m;
  std::map<int64_t, int> count;
  std::map<int64_t, std::pair<int, int>> size;
  std::map<int64_t, int> centreLuma;
  static ShownPictures& Get() {
    static ShownPictures shown;
    return shown;
  }
  static void OnPicture(int64_t owner, void*, int32_t w, int32_t h, const uint8_t* y, const uint8_t*, const uint8_t*,
                        int32_t ys, int32_t, int32_t) {
    ShownPictures& s = Get();
    std::lock_guard<std::mutex> lock(s.m);
    ++s.count[owner];
    s.size[owner] = {w, h};
    s.centreLuma[owner] = y[(h / 2) * ys + w / 4];
  }
  int CountOf(int64_t owner) {
    std::lock_guard<std::mutex> lock(m);
    return count[owner];
  }
};

TEST_F(SipCallZrtp, FirstContactUnverifiedThenConfirmedAndRejected) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("84|") == 2 && Count("85|0|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|0|1"), 2);  // neither user has confirmed this peer
  {
    std::lock_guard lock(manager_.Mutex());
    ASSERT_NE(a->GetZrtpResult(false), nullptr);
    EXPECT_EQ(a->GetZrtpResult(false)->sas, b->GetZrtpResult(false)->sas);
    got_.clear();
    EXPECT_EQ(a->ConfirmZrtpSas(true), 0);
    EXPECT_EQ(a->ConfirmZrtpSas(false), 0);
  }
  ASSERT_TRUE(WaitEvents([&] { return got_.size() >= 2; }));
  EXPECT_EQ(got_, (std::vector<std::string>{"85|0|2", "85|0|0"}));
  std::lock_guard lock(manager_.Mutex());
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// The caches remember a peer whose SAS both users confirmed: the next call between them is
// verified at once.
TEST_F(SipCallZrtp, ConfirmedPeerIsVerifiedInTheNextCall) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|") == 2; }));
  {
    std::lock_guard lock(manager_.Mutex());
    ASSERT_EQ(a->ConfirmZrtpSas(true), 0);
    ASSERT_EQ(b->ConfirmZrtpSas(true), 0);
    a->Hangup(-1, 1);
    b->Hangup(-1, 1);
  }
  // The confirmation's own event first, then only the second call's.
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|2") == 2; }));
  got_.clear();
  std::shared_ptr<SipCall> c, d;
  Pair(c, d);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|0|2"), 2);
  std::lock_guard lock(manager_.Mutex());
  EXPECT_TRUE(c->GetZrtpResult(false)->sasVerified);
  EXPECT_TRUE(d->GetZrtpResult(false)->sasVerified);
  c->Hangup(-1, 1);
  d->Hangup(-1, 1);
}

TEST_F(SipCallZrtp, EnableOnceNeverDisableNoSasBeforeAResult) {
  std::lock_guard lock(manager_.Mutex());
  auto call = NewCall(1);
  zrtp::Config config;
  EXPECT_EQ(call->EnableZrtp(false, config, caches_[0]), 0);
  EXPECT_FALSE(call->IsZrtpEnabled());
  EXPECT_EQ(call->ConfirmZrtpSas(true), -2);
  EXPECT_EQ(call->EnableZrtp(true, config, caches_[0]), 0);  // no stream yet: set up only
  EXPECT_EQ(call->GetZrtpEndpoint(false), nullptr);
  ASSERT_EQ(call->StartOutgoing("bob"), 0);
  const zrtp::ZRTP* endpoint = call->GetZrtpEndpoint(false).get();
  EXPECT_NE(endpoint, nullptr);
  EXPECT_EQ(call->EnableZrtp(true, config, caches_[0]), 0);
  EXPECT_EQ(call->GetZrtpEndpoint(false).get(), endpoint);  // no second endpoint
  EXPECT_EQ(call->EnableZrtp(false, config, caches_[0]), -2);
  EXPECT_EQ(call->ConfirmZrtpSas(false), -2);  // no result yet
}

// ZRTP switched on for an outgoing call while its only stream is the receive-only one made
// with the offer, as the application does right after "createCall". The callee's endpoint
// starts at its answer; the answer's address is applied to that stream, and the callee's
// Hello reaches it, before the stream made with the answer replaces it. That one runs the
// exchange, which agrees. (The first endpoint, started, answered the Hello with a HelloACK:
// the callee stopped repeating its Hello and the caller's next endpoint never received one,
// with neither side failing.)
TEST_F(SipCallZrtp, AnExchangeStartedBeforeTheAnswerAgreesOnTheAnswersStream) {
  std::shared_ptr<SipCall> a, b;
  zrtp::Config config;
  {
    std::lock_guard lock(manager_.Mutex());
    a = NewCall(1);
    b = NewCall(0);
    b->SetRemoteName("alice");
    ASSERT_EQ(a->StartOutgoing("bob"), 0);
    ASSERT_EQ(a->EnableZrtp(true, config, caches_[0]), 0);
    a->SetRemoteAddr(b->GetLocalAudioAddr());
    b->SetupZrtp(config, caches_[1]);
    b->SetRemoteAddr(a->GetLocalAudioAddr());
    b->SelectAudioCodec(Codec(*b, kCodecPcmu), 0, 101);
    ASSERT_EQ(b->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
  }
  // The offer's stream has read the callee's Hello (and had time to answer it).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (a->GetZrtpEndpoint(false)->ReceivedPackets() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(a->GetZrtpEndpoint(false)->ReceivedPackets(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(manager_.Mutex());
  a->SelectAudioCodec(Codec(*a, kCodecPcmu), 0, 101);
  ASSERT_EQ(a->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
  ASSERT_TRUE(BothFinishedHoldingTheMutex(a, b, false))
      << "caller " << zrtp::state::name(a->GetZrtpEndpoint(false)->session().machine().region(0)) << ", callee "
      << zrtp::state::name(b->GetZrtpEndpoint(false)->session().machine().region(0));
  zrtp::ZRTPResult ours, theirs;
  ASSERT_TRUE(a->GetZrtpEndpoint(false)->getResult(&ours) && b->GetZrtpEndpoint(false)->getResult(&theirs));
  EXPECT_EQ(ours.sas, theirs.sas);
  EXPECT_EQ(a->GetZrtpEndpoint(false)->error(), 0u);
  EXPECT_EQ(b->GetZrtpEndpoint(false)->error(), 0u);
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// Forwards what b's call sends to a's, on loopback, keeping only ZRTP Hellos: b is a ZRTP
// peer that answers nothing. Stops with the row.
class HellosOnly {
 public:
  explicit HellosOnly(const SocketAddress& to) : to_(to) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof any;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_.v4), &length) != 0) {
      return;
    }
    timeval wait{0, 50000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
      uint8_t buffer[2048];
      while (!stop_) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // A ZRTP packet: version 0x10, "ZRTP" at 4, the message type at 16.
        if (n >= 24 && buffer[0] == 0x10 && std::memcmp(buffer + 4, "ZRTP", 4) == 0 &&
            std::memcmp(buffer + 16, "Hello   ", 8) == 0) {
          ::sendto(fd_, buffer, static_cast<size_t>(n), 0, &to_.sa, to_.length());
        }
      }
    });
  }
  ~HellosOnly() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  const SocketAddress& address() const { return address_; }

 private:
  SocketAddress to_;
  SocketAddress address_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A ZRTP peer that sends its Hellos and answers nothing: once the Hello's repeats are used up
// the call reports "zrtp_failed" once, with a record that says why; before, it stayed not
// secure for ever and nothing was reported.
TEST_F(SipCallZrtp, APeerThatNeverAnswersFailsOnceWithATimeout) {
  ErrorMap::SetEnabled(true);  // the event carries a record's code
  std::shared_ptr<SipCall> a, b;
  std::unique_ptr<HellosOnly> relay;
  {
    std::lock_guard lock(manager_.Mutex());
    a = NewCall(1);
    b = NewCall(0);
    b->SetRemoteName("alice");
    zrtp::Config config;
    a->SetupZrtp(config, caches_[0]);
    b->SetupZrtp(config, caches_[1]);
    relay = std::make_unique<HellosOnly>(a->GetLocalAudioAddr());
    ASSERT_NE(relay->address().v4.sin_port, 0);
    a->SetRemoteAddr(b->GetLocalAudioAddr());
    b->SetRemoteAddr(relay->address());
    for (const auto& self : {a, b}) {
      self->SelectAudioCodec(Codec(*self, kCodecPcmu), 0, 101);
      ASSERT_EQ(self->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
    }
  }
  // The records of the "zrtp_failed" events so far, by the call that posted them.
  auto failures = [&] {
    std::map<std::intptr_t, std::vector<std::shared_ptr<ErrorMsg>>> by;
    for (const std::string& e : got_) {
      if (e.rfind("83|", 0) != 0) continue;
      std::shared_ptr<ErrorMsg> record = ErrorMap::GetInstance().Find(std::stoi(e.substr(3)));
      by[record ? record->owner : kNoOwner].push_back(record);
    }
    return by;
  };
  const auto aId = static_cast<std::intptr_t>(a->GetCallId());
  const auto bId = static_cast<std::intptr_t>(b->GetCallId());
  const bool failed = WaitEvents([&] { return failures().count(aId) != 0; });
  // Nothing more is reported after giving up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  DrainTimerQueue();
  relay.reset();
  const auto by = failures();
  ErrorMap::SetEnabled(false);
  ASSERT_TRUE(failed) << ::testing::PrintToString(got_);
  ASSERT_EQ(by.at(aId).size(), 1u) << ::testing::PrintToString(got_);
  const ErrorMsg& record = *by.at(aId).front();
  EXPECT_EQ(record.layer, 8);
  EXPECT_EQ(record.layerCode, 0xB0);
  EXPECT_EQ(record.text, "Hello: no answer after 20 repeats: Protocol timeout error");
  // b hears of it through a's Error, once, as the peer's failure.
  if (by.count(bId) != 0) {
    ASSERT_EQ(by.at(bId).size(), 1u);
    EXPECT_EQ(by.at(bId).front()->layer, 9);
    EXPECT_EQ(by.at(bId).front()->layerCode, 0xB0);
  }
  EXPECT_EQ(by.size(), by.count(bId) + 1);
  EXPECT_EQ(Count("84|"), 0);
  std::lock_guard lock(manager_.Mutex());
  EXPECT_EQ(a->GetZrtpEndpoint(false)->error(), zrtp::kProtocolTimeout);
  EXPECT_EQ(a->GetZrtpResult(false), nullptr);
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// The endpoints finish while the manager's mutex is held and the calls are then hung up
// and dropped: the reports, queued on the timer thread behind the mutex, find no call.
TEST_F(SipCallZrtp, ReportsOfCallsHungUpMeanwhileAreSkipped) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  {
    std::lock_guard lock(manager_.Mutex());
    ASSERT_TRUE(BothFinishedHoldingTheMutex(a, b, false));
    a->Hangup(-1, 1);
    b->Hangup(-1, 1);
    a.reset();
    b.reset();
  }
  // Everything queued so far has run once a task queued now has.
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  utils::TimerQueue::GetInstance().Schedule(
      [&] {
        std::lock_guard<std::mutex> l(m);
        ran = true;
        cv.notify_all();
      },
      utils::kNoId, 0);
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return ran; }));
  for (std::string& e : TakeEvents()) got_.push_back(std::move(e));
  EXPECT_EQ(Count("84|"), 0);
  EXPECT_EQ(Count("85|0|1"), 0);
}

// ---- video ----

// Once audio's exchange has a result, each call's video stream gets a multistream
// configuration (RFC 6189 §4.4.3): "Mult" alone, the audio result's hash, cipher, tag and
// SAS type, its session key. The video exchange then keys the video stream and reports
// the video line verified; audio's events come once.
TEST_F(SipCallZrtp, VideoIsKeyedInMultistreamModeFromTheAudioResult) {
  std::shared_ptr<SipCall> a, b;
  VideoPair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|1|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|1|2"), 2);
  EXPECT_EQ(Count("84|"), 2);  // the audio results only
  EXPECT_EQ(Count("85|0|1"), 2);
  EXPECT_EQ(Count("86|"), 0);
  std::lock_guard lock(manager_.Mutex());
  const std::vector<VideoRecord> configs = engine_->Of(VideoOp::AttachZrtpConfig);
  ASSERT_EQ(configs.size(), 2u);
  for (const VideoRecord& record : configs) {
    std::shared_ptr<SipCall> call = static_cast<qtx_id>(record.callId) == a->GetCallId() ? a : b;
    SCOPED_TRACE(call->GetCallId());
    ASSERT_NE(call->GetZrtpResult(false), nullptr);
    const zrtp::ZRTPResult& audio = *call->GetZrtpResult(false);
    ASSERT_TRUE(record.zrtpConfig.has_value());
    const zrtp::Config& video = *record.zrtpConfig;
    EXPECT_EQ(Codes(video.keyAgreements), (std::vector<uint32_t>{zrtp::FourCC("Mult")}));
    EXPECT_EQ(Codes(video.hashAlgorithms), (std::vector<uint32_t>{audio.hashAlgorithm}));
    EXPECT_EQ(Codes(video.cipherAlgorithms), (std::vector<uint32_t>{audio.cipherAlgorithm}));
    EXPECT_EQ(Codes(video.authTags), (std::vector<uint32_t>{audio.authTag}));
    EXPECT_EQ(Codes(video.sasTypes), (std::vector<uint32_t>{audio.sasType}));
    ASSERT_GT(audio.sessionKey.length, 0u);
    ASSERT_EQ(video.sessionKey.length, audio.sessionKey.length);
    EXPECT_EQ(std::memcmp(video.sessionKey.data, audio.sessionKey.data, audio.sessionKey.length), 0);
    ASSERT_NE(call->GetZrtpResult(true), nullptr);
    EXPECT_EQ(call->GetZrtpResult(true)->keyAgreement, zrtp::FourCC("Mult"));
  }
  // Each video stream was keyed with its own call's video result.
  const std::vector<VideoRecord> applied = engine_->Of(VideoOp::ApplyZrtpResult);
  ASSERT_EQ(applied.size(), 2u);
  for (const VideoRecord& r : applied) {
    ASSERT_TRUE(r.zrtpResult.has_value());
    EXPECT_EQ(r.zrtpResult->keyAgreement, zrtp::FourCC("Mult"));
  }
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// The same with the real video engine: the ZRTP video exchange runs over the streams' own
// sockets, keys SRTP on both, and H.264 pictures sent by one call are shown by the other.
TEST_F(SipCallZrtp, RealVideoStreamsAreKeyedAndShowThePeersPictures) {
  realVideo_ = AutoPtr<VideoEndpointFactory>(new VideoStreamEngine());
  pictureCallback_ = reinterpret_cast<qtx_slot>(&ShownPictures::OnPicture);
  std::shared_ptr<SipCall> a, b;
  VideoPair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|1|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|1|2"), 2);
  AutoPtr<VideoStreamInt> sending, receiving;
  int64_t shownBy = 0;
  {
    std::lock_guard lock(manager_.Mutex());
    sending = a->GetVideoStream();
    receiving = b->GetVideoStream();
    shownBy = static_cast<int64_t>(b->GetCallId());
  }
  for (const auto& s : {sending, receiving}) {
    auto* real = dynamic_cast<VideoStream*>(s.get());
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(real->Session().Transmitter().SRTPActive());
  }
  // A picture whose left half is light and right half dark.
  std::vector<uint8_t> picture(352 * 288 * 3 / 2, 128);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) picture[static_cast<size_t>(y * 352 + x)] = x < 176 ? 200 : 40;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ShownPictures::Get().CountOf(shownBy) < 5 && std::chrono::steady_clock::now() < end) {
    sending->SendRawFrame(352, 288, picture.data(), static_cast<int>(picture.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
  }
  {
    ShownPictures& shown = ShownPictures::Get();
    std::lock_guard<std::mutex> lock(shown.m);
    EXPECT_GE(shown.count[shownBy], 5);
    EXPECT_EQ(shown.size[shownBy], (std::pair<int, int>{352, 288}));
    EXPECT_NEAR(shown.centreLuma[shownBy], 200, 20);
  }
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
  // The host gives back the endpoints its video-started events handed it.
  ASSERT_TRUE(WaitEvents([&] { return Count("46|") == 2; })) << ::testing::PrintToString(got_);
  for (const std::string& e : got_) {
    if (e.rfind("46|", 0) != 0) continue;
    const uint64_t handle = std::stoull(e.substr(3, e.find('|', 3) - 3));
    VideoEndpoint::SendFrame(reinterpret_cast<VideoEndpoint*>(static_cast<uintptr_t>(handle)), nullptr, 0);
  }
}

// A video exchange that fails (b's side without the session key) posts the secondary error
// for the video line and nothing else: no ZRTP failure of the call, no video level, and
// audio stays as it was.
TEST_F(SipCallZrtp, VideoErrorPostsOnlyTheSecondaryError) {
  std::shared_ptr<SipCall> a, b;
  VideoPair(a, b, [](zrtp::Config& config) { config.sessionKey.length = 0; });
  ASSERT_TRUE(WaitEvents([&] { return Count("86|") >= 1; })) << ::testing::PrintToString(got_);
  // The side that received the peer's Error ends its exchange; the failing side goes on
  // answering each late packet with another Error, but each side reports its failure once.
  ASSERT_TRUE(AVideoExchangeOver(a, b)) << ::testing::PrintToString(got_);
  DrainTimerQueue();
  EXPECT_EQ(Count("86|1|"), 2) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("86|"), Count("86|1|"));
  EXPECT_EQ(Count("83|"), 0);
  EXPECT_EQ(Count("85|1|"), 0);
  EXPECT_EQ(Count("85|0|1"), 2);
  std::lock_guard lock(manager_.Mutex());
  EXPECT_EQ(engine_->Count(VideoOp::ApplyZrtpResult), 0u);
  EXPECT_NE(a->GetZrtpResult(false), nullptr);
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// The video endpoints finish while the manager's mutex is held and the calls are then hung
// up and dropped: the video reports, queued behind the mutex, find no call.
TEST_F(SipCallZrtp, VideoReportsOfCallsHungUpMeanwhileAreSkipped) {
  std::shared_ptr<SipCall> a, b;
  // The video packets wait until the mutex is held, so that no video report can be
  // handled before the calls are gone.
  wire_->Hold(true);
  VideoPair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|") == 2 && engine_->Count(VideoOp::AttachZrtp) == 2; }));
  {
    std::lock_guard lock(manager_.Mutex());
    wire_->Hold(false);
    ASSERT_TRUE(BothFinishedHoldingTheMutex(a, b, true));
    a->Hangup(-1, 1);
    b->Hangup(-1, 1);
    a.reset();
    b.reset();
  }
  got_.clear();
  DrainTimerQueue();
  EXPECT_EQ(Count("85|1|"), 0);
  EXPECT_EQ(Count("86|"), 0);
  EXPECT_EQ(engine_->Count(VideoOp::ApplyZrtpResult), 0u);
}

}  // namespace
}  // namespace qtx::sipcalltest
