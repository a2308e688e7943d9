// The video stream on loopback: lifecycle and configuration answers, the dropped first
// frames, VP8 pictures from one stream to a receive-only one (which builds its decoder from
// the announced payload type), a replaced stream handing its pictures since the key frame on (also a key frame its
// decoder had not read when the answer came, or one arriving during the hand-over), the format and codec
// events, repacking padded pictures, the key-frame requests read off the wire (PLI rate limit, FIR numbering and
// bytes), requests honoured by the encoder, and sender reports turned into the call's statistics.
#include "engine/video/stream/video_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"
#include "engine/codec/codec_table.h"
#include "engine/rtp/event_recorder.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/video/stream/test_pictures.h"
#include "engine/video/stream/video_key_frame.h"
#include "rtp/rtp_packet.h"
#include "rtp/rtp_test_util.h"

namespace {

using qtx::AutoPtr;
using qtx::CIFResolution;
using qtx::CodecProfile;
using qtx::VideoStream;

constexpr int kW = 352;
constexpr int kH = 288;
constexpr int kPicture = kW * kH * 3 / 2;

using videotest::LumaPsnr;
using videotest::MovingPicture;

// Keeps what the stream hands its sink.
class Sink : public qtx::VideoSink, public qtx::BaseObject {
 public:
  int SendRawFrame(int, int, const uint8_t*, int) override { return 0; }
  int SendI420Frame(int w, int h, const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us,
                    int vs) override {
    std::lock_guard lock(m);
    ++pictures;
    width = w;
    height = h;
    strides = {ys, us, vs};
    contiguous = u == y + w * h && v == u + (w / 2) * (h / 2);
    luma.clear();
    for (int r = 0; r < h; ++r) luma.insert(luma.end(), y + r * ys, y + r * ys + w);
    changed.notify_all();
    return 0;
  }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override {
    ++started;
    return 0;
  }
  int NotifyStopped() override {
    ++stopped;
    return 0;
  }
  int Count() {
    std::lock_guard lock(m);
    return pictures;
  }
  bool WaitPictures(int n, int limitMs = 30000) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return pictures >= n; });
  }

  std::mutex m;
  std::condition_variable changed;
  int pictures = 0, width = 0, height = 0;
  std::vector<int> strides;
  bool contiguous = false;
  std::vector<uint8_t> luma;
  std::atomic<int> started{0}, stopped{0};
};

AutoPtr<CodecProfile> Vp8(int payloadType) {
  AutoPtr<CodecProfile> p = rtptest::Make(qtx::kCodecVp8);
  if (p) p->SetPayloadType(payloadType);
  return p;
}

qtx::SocketAddress Loopback(int port = 0) { return rtptest::ToSock(*rtp::Endpoint::Parse("127.0.0.1", port)); }

// A stream bound to a port of the engine's range on 127.0.0.1.
struct Bound {
  qtx::SocketAddress local = Loopback();
  int socket = qtx::RtpPortManager::GetInstance().GetAvailableSocket(local);
};

// A peer of the test's own: RTP on one port, RTCP on the next (where the stream sends it).
struct RawPeer {
  RawPeer() {
    for (int tries = 0; tries < 50 && rtcp.fd < 0; ++tries) {
      rtp = std::make_unique<rtptest::LoopSocket>();
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(rtp->ep.rtpPort + 1));
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        rtcp.fd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  ~RawPeer() {
    if (rtcp.fd >= 0) ::close(rtcp.fd);
  }
  qtx::SocketAddress Address() const { return Loopback(rtp->ep.rtpPort); }
  void Send(const qtx::SocketAddress& to, const std::vector<uint8_t>& d) const {
    ::sendto(rtp->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in));
  }
  // The next payload-specific feedback packet (PT 206) within the limit, or empty.
  std::vector<uint8_t> NextPsfb(int limitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{rtcp.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      std::vector<uint8_t> b(2048);
      const ssize_t n = ::recv(rtcp.fd, b.data(), b.size(), 0);
      for (size_t at = 0; n > 0 && at + 4 <= static_cast<size_t>(n);) {
        const size_t len = (static_cast<size_t>(rtp::ReadU16(&b[at + 2])) + 1) * 4;
        if (at + len > static_cast<size_t>(n)) break;
        if (b[at + 1] == 206)
          return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
        at += len;
      }
    }
    return {};
  }
  std::unique_ptr<rtptest::LoopSocket> rtp;
  struct {
    int fd = -1;
  } rtcp;
};

// A codec whose decoder answers the first payload byte as its result and whose encoder counts
// key-frame requests: the stream's request rules without a real coder in the way.
class ScriptedCodec : public qtx::CodecDescriptor {
 public:
  ScriptedCodec() : CodecDescriptor(qtx::kCodecVp8) {}
  class Encoder : public qtx::VideoEncoder {
   public:
    Encoder(ScriptedCodec* c, const qtx::VideoParams& p) : VideoEncoder(1, p), codec_(c) {}
    int Encode(const qtx::VideoFrame&) override { return 0; }
    int RequestKeyFrame() override {
      ++codec_->keyFrameRequests;
      return 0;
    }
    bool CanEncode() const override { return true; }

   private:
    ScriptedCodec* codec_;
  };
  class Decoder : public qtx::VideoDecoder {
   public:
    int Decode(bool, uint16_t, uint32_t, const uint8_t* payload, int length) override {
      return length > 0 ? payload[0] : 3;
    }
  };
  int CreateVideoEncoder(qtx::VideoEncoder** out, qtx::VideoHandler*, const qtx::VideoParams& p) override {
    *out = new Encoder(this, p);
    (*out)->AddRef();
    return 0;
  }
  int CreateVideoDecoder(qtx::VideoDecoder** out, qtx::VideoHandler*) override {
    *out = new Decoder();
    (*out)->AddRef();
    return 0;
  }
  std::atomic<int> keyFrameRequests{0};
};

AutoPtr<CodecProfile> Scripted(ScriptedCodec* codec, int payloadType) {
  AutoPtr<CodecProfile> p(new CodecProfile(codec, qtx::kCodecVp8));
  p->SetPayloadType(payloadType);
  return p;
}

AutoPtr<VideoStream> MakeStream(bool output, rtptest::EventRecorder* events, qtx::VideoSink* sink,
                                qtx::CodecList* codecs, int64_t callId = 7, int bitrate = 256000) {
  return AutoPtr<VideoStream>(new VideoStream(output, events ? events->Events() : nullptr, callId,
                                              CIFResolution("CIF", 0), bitrate, sink, codecs));
}

TEST(VideoStream, LifecycleAnswers) {
  AutoPtr<Sink> sink(new Sink);
  {
    AutoPtr<VideoStream> s = MakeStream(true, nullptr, sink.get(), nullptr);
    Bound b;
    s->SetLocalAddr(b.local, b.socket);
    EXPECT_EQ(s->Start(), -2) << "not created";
    EXPECT_EQ(s->StopStream(), -2) << "not created";
    EXPECT_EQ(s->Create(), -2) << "output without an encoder: not configured";
    s->SetEncoder(Vp8(96).get(), 96);
    ASSERT_EQ(s->Create(), 0);
    EXPECT_EQ(sink->started, 1);
    EXPECT_EQ(s->Create(), -2) << "already created";
    EXPECT_EQ(s->StopStream(), 0) << "created, never started: joins nothing";
    EXPECT_EQ(s->Start(), 0);
    EXPECT_EQ(s->Start(), 0) << "a second start does nothing";
    EXPECT_TRUE(s->IsRunning());
    EXPECT_EQ(s->StopStream(), 0);
    EXPECT_EQ(s->Start(), 0) << "runs again after a stop";
    EXPECT_EQ(s->Destroy(), 0);
    EXPECT_EQ(sink->stopped, 1);
    EXPECT_EQ(s->Destroy(), 0);
    EXPECT_EQ(sink->stopped, 1) << "the second destroy releases nothing more";
  }
  {
    AutoPtr<Sink> quiet(new Sink);
    AutoPtr<VideoStream> s = MakeStream(false, nullptr, quiet.get(), nullptr);
    Bound b;
    s->SetLocalAddr(b.local, b.socket);
    EXPECT_EQ(s->Create(), 0) << "receive-only needs no encoder";
    EXPECT_EQ(quiet->started, 0);
  }
}

TEST(VideoStream, DecoderPayloadTypes) {
  AutoPtr<VideoStream> s = MakeStream(false, nullptr, nullptr, nullptr);
  struct Row {
    int payloadType;
    int result;
  };
  for (const Row& r : {Row{127, 0}, Row{128, -2}, Row{0, 0}, Row{-1, -2}}) {
    EXPECT_EQ(s->AddDecoder(Vp8(96).get(), r.payloadType), r.result) << r.payloadType;
  }
  AutoPtr<CodecProfile> audio = rtptest::Make(qtx::kCodecPcmu);
  EXPECT_EQ(s->AddDecoder(audio.get(), 0), -2) << "not a video codec";

  AutoPtr<qtx::CodecList> list(new qtx::CodecList());
  // Three video codecs (a list keeps one profile per codec).
  int pt = 96;
  for (int id : {qtx::kCodecVp8, qtx::kCodecH264Pt118, qtx::kCodecH264Pt127}) {
    AutoPtr<CodecProfile> p = rtptest::Make(id);
    ASSERT_TRUE(p);
    p->SetPayloadType(pt == 98 ? 130 : pt);
    ++pt;
    list->AddProfile(p.get(), false);
  }
  ASSERT_EQ(list->Profiles().size(), 3u);
  EXPECT_EQ(s->ResetDecoders(list.get()), -2) << "third profile out of range";
}

TEST(VideoStream, DropsTheFirstFiveFrames) {
  AutoPtr<VideoStream> s = MakeStream(true, nullptr, nullptr, nullptr);
  const std::vector<uint8_t> frame(kPicture, 0);
  for (int i = 0; i < VideoStream::kFramesToDrop; ++i)
    EXPECT_EQ(s->SendRawFrame(kW, kH, frame.data(), kPicture), 0) << i;
  EXPECT_EQ(s->SendRawFrame(kW, kH, frame.data(), kPicture), -2) << "the sixth reaches the not-created check";
}

TEST(VideoStream, RepacksPaddedPlanes) {
  AutoPtr<Sink> sink(new Sink);
  AutoPtr<VideoStream> s = MakeStream(false, nullptr, sink.get(), nullptr);
  constexpr int w = 640, h = 480, ys = 704, cs = 352;
  std::vector<uint8_t> y(static_cast<size_t>(ys * h), 0), u(static_cast<size_t>(cs * h / 2), 0),
      v(static_cast<size_t>(cs * h / 2), 0);
  for (int r = 0; r < h; ++r) std::fill_n(y.begin() + r * ys, w, static_cast<uint8_t>(r % 200));
  s->ProcessI420Frame(w, h, y.data(), u.data(), v.data(), ys, cs, cs);
  ASSERT_EQ(sink->pictures, 1);
  EXPECT_EQ(sink->strides, (std::vector<int>{640, 320, 320}));
  EXPECT_TRUE(sink->contiguous) << "one buffer of 460800 bytes";
  ASSERT_EQ(sink->luma.size(), static_cast<size_t>(w * h));
  EXPECT_EQ(sink->luma[static_cast<size_t>(479 * w)], 479 % 200);
  // Tight planes go through as they are.
  std::vector<uint8_t> tight(static_cast<size_t>(w * h * 3 / 2), 9);
  s->ProcessI420Frame(w, h, tight.data(), tight.data() + w * h, tight.data() + w * h * 5 / 4, w, w / 2, w / 2);
  EXPECT_EQ(sink->strides, (std::vector<int>{640, 320, 320}));
}

// A sends VP8 to B, which sends nothing and so has no encoder: B decodes with the profile
// announced for the payload type. B was stopped once before its first start.
TEST(VideoStream, PicturesReachAReceiveOnlyStream) {
  rtptest::EventRecorder events;
  AutoPtr<Sink> received(new Sink);
  AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  codecs->AddProfile(Vp8(96).get(), false);
  AutoPtr<VideoStream> a = MakeStream(true, &events, nullptr, codecs.get(), 1, 1000000);
  AutoPtr<VideoStream> b = MakeStream(false, &events, received.get(), codecs.get(), 2);
  Bound ab, bb;
  a->SetLocalAddr(ab.local, ab.socket);
  b->SetLocalAddr(bb.local, bb.socket);
  a->SetRemoteAddr(bb.local);
  b->SetRemoteAddr(ab.local);
  a->SetEncoder(Vp8(96).get(), 96);
  ASSERT_EQ(a->Create(), 0);
  ASSERT_EQ(b->Create(), 0);
  ASSERT_EQ(a->Start(), 0);
  // A stop that finds no decoder thread must not end the next start's thread at once.
  ASSERT_EQ(b->StopStream(), 0);
  ASSERT_EQ(b->Start(), 0);

  std::vector<uint8_t> last;
  std::vector<std::vector<uint8_t>> shown;  // every picture offered
  int sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    last = MovingPicture(kW, kH, sent % 40);
    if (sent < 40) shown.push_back(last);
    a->SendRawFrame(kW, kH, last.data(), kPicture);
    ++sent;
    {
      std::lock_guard lock(received->m);
      if (received->pictures >= 10) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
  }
  ASSERT_TRUE(received->WaitPictures(10));
  // Let the last frame through, then compare.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(received->m);
    EXPECT_EQ(received->width, kW);
    EXPECT_EQ(received->height, kH);
    // The picture shown is one of those sent, at the codec's quality.
    double best = 0;
    for (const auto& p : shown) best = std::max(best, LumaPsnr(received->luma.data(), p.data(), kW * kH));
    EXPECT_GE(best, 30.0);
  }
  std::vector<rtptest::Delivered> got = events.TakeUntil([](const std::vector<rtptest::Delivered>& d) {
    return !rtptest::EventRecorder::OfSlot(d, 48).empty() && rtptest::EventRecorder::OfSlot(d, 105).size() >= 2;
  });
  const auto formats = rtptest::EventRecorder::OfSlot(got, 48);
  ASSERT_EQ(formats.size(), 1u) << "once per size";
  EXPECT_EQ(formats[0].call, 2u);
  EXPECT_EQ(formats[0].args, (std::vector<int64_t>{kW, kH, 0, 15}));
  const auto codecsSelected = rtptest::EventRecorder::OfSlot(got, 105);
  ASSERT_GE(codecsSelected.size(), 2u);
  // {codec, direction, media kind, flags, bit rate}: A sends, B receives, both video.
  EXPECT_EQ(codecsSelected[0].call, 1u);
  EXPECT_EQ(codecsSelected[0].args[0], qtx::kCodecVp8);
  EXPECT_EQ(codecsSelected[0].args[1], 1);
  EXPECT_EQ(codecsSelected[0].args[2], 1);
  EXPECT_EQ(codecsSelected[1].call, 2u);
  EXPECT_EQ(codecsSelected[1].args[1], 0);
  EXPECT_EQ(codecsSelected[1].args[2], 1);

  // After an unhold the same size is announced again.
  b->Unhold();
  const int before = received->Count();
  for (int i = 0; i < 200 && received->Count() < before + 2; ++i) {
    a->SendRawFrame(kW, kH, last.data(), kPicture);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  got = events.TakeUntil(
      [](const std::vector<rtptest::Delivered>& d) { return !rtptest::EventRecorder::OfSlot(d, 48).empty(); });
  EXPECT_EQ(rtptest::EventRecorder::OfSlot(got, 48).size(), 1u);
  a->Destroy();
  b->Destroy();
}

// A stream replaced on its socket (the call gained output): the old one hands over what it
// received since the peer's key frame, and the new one shows a picture from it at once, though
// the sender sends only pictures that depend on that key frame from then on.
TEST(VideoStream, TheFirstPictureSurvivesAReplacedStream) {
  AutoPtr<Sink> first(new Sink), second(new Sink);
  AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  codecs->AddProfile(Vp8(96).get(), false);
  AutoPtr<VideoStream> sender = MakeStream(true, nullptr, nullptr, codecs.get(), 1, 1000000);
  AutoPtr<VideoStream> old = MakeStream(false, nullptr, first.get(), codecs.get(), 2);
  Bound ab, bb;
  sender->SetLocalAddr(ab.local, ab.socket);
  old->SetLocalAddr(bb.local, bb.socket);
  sender->SetRemoteAddr(bb.local);
  old->SetRemoteAddr(ab.local);
  sender->SetEncoder(Vp8(96).get(), 96);
  ASSERT_EQ(sender->Create(), 0);
  ASSERT_EQ(old->Create(), 0);
  ASSERT_EQ(sender->Start(), 0);
  ASSERT_EQ(old->Start(), 0);
  // The key frame and a few pictures after it.
  int sent = 0;
  for (; sent < 200 && first->Count() < 4; ++sent) {
    const std::vector<uint8_t> picture = MovingPicture(kW, kH, sent % 40);
    sender->SendRawFrame(kW, kH, picture.data(), kPicture);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  ASSERT_GE(first->Count(), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last one's packets arrive

  std::vector<qtx::HeldVideoPacket> held = old->TakeHeldPackets();
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(qtx::StartsKeyFrame(qtx::KeyFrameFormat::kVp8, held.front().payload.data(), held.front().payload.size()));
  EXPECT_TRUE(held.back().marker) << "up to the last picture's end";
  // The new stream on the same socket, the old one gone without its socket.
  AutoPtr<VideoStream> next = MakeStream(true, nullptr, second.get(), codecs.get(), 2);
  const int socket = old->GetSocket();
  old->SetLocalAddr(bb.local, -1);
  old->Destroy();
  next->SetLocalAddr(bb.local, socket);
  next->SetRemoteAddr(ab.local);
  next->SetEncoder(Vp8(96).get(), 96);
  next->GiveHeldPackets(std::move(held));
  ASSERT_EQ(next->Create(), 0);
  ASSERT_EQ(next->Start(), 0);
  EXPECT_TRUE(second->WaitPictures(1)) << "pictures from what was handed over, before any more were sent";
  // And the pictures that follow decode on top of it.
  const int before = second->Count();
  for (int i = 0; i < 100 && second->Count() < before + 3; ++i, ++sent) {
    const std::vector<uint8_t> picture = MovingPicture(kW, kH, sent % 40);
    sender->SendRawFrame(kW, kH, picture.data(), kPicture);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  EXPECT_GE(second->Count(), before + 3);
  sender->Destroy();
  next->Destroy();
}

// The first pictures a VP8 sender puts on the wire, a key frame and pictures that depend on
// it, recorded from a stream of ours on a socket of the test's: replayed from there as a peer
// would send them, whenever a row needs them.
std::vector<std::vector<uint8_t>> RecordedVp8(const rtptest::LoopSocket& peer, int pictures) {
  AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  codecs->AddProfile(Vp8(96).get(), false);
  AutoPtr<VideoStream> sender = MakeStream(true, nullptr, nullptr, codecs.get(), 1, 1000000);
  Bound b;
  sender->SetLocalAddr(b.local, b.socket);
  sender->SetRemoteAddr(rtptest::ToSock(peer.ep));
  sender->SetEncoder(Vp8(96).get(), 96);
  std::vector<std::vector<uint8_t>> out;
  if (sender->Create() != 0 || sender->Start() != 0) return out;
  int ended = 0;
  for (int sent = 0; sent < 200 && ended < pictures; ++sent) {
    const std::vector<uint8_t> picture = MovingPicture(kW, kH, sent % 40);
    sender->SendRawFrame(kW, kH, picture.data(), kPicture);
    for (std::vector<uint8_t> d = peer.Receive(33); !d.empty() && ended < pictures; d = peer.Receive(0)) {
      if (d.size() <= 12 || (d[1] & 0x7f) != 96) continue;  // its path-opening packets and RTCP
      ended += (d[1] & 0x80) != 0;
      out.push_back(std::move(d));
    }
  }
  sender->Destroy();
  return out;
}

// The replaced stream hands over the peer's key frame whatever the timing: the answer gives the
// stream made with the offer the peer's address before its decoder thread (late on a loaded
// machine) read the key frame, or the key frame arrives while the call hands the socket over.
// The peer sends nothing more, so a picture comes only from that key frame.
TEST(VideoStream, TheKeyFrameSurvivesTheHandOverWhateverTheTiming) {
  struct Row {
    const char* name;
    bool decoderRuns;        // the old stream's decoder thread started
    bool arrivesAfterTaken;  // the key frame comes after the hand-over began
  };
  for (const Row& row : {Row{"the answer's address before the decoder read the key frame", false, false},
                         Row{"the key frame arriving during the hand-over", true, true}}) {
    SCOPED_TRACE(row.name);
    rtptest::LoopSocket peer;
    const std::vector<std::vector<uint8_t>> pictures = RecordedVp8(peer, 3);
    ASSERT_FALSE(pictures.empty());
    ASSERT_TRUE(
        qtx::StartsKeyFrame(qtx::KeyFrameFormat::kVp8, pictures.front().data() + 12, pictures.front().size() - 12));
    AutoPtr<Sink> first(new Sink), second(new Sink);
    AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
    codecs->AddProfile(Vp8(96).get(), false);
    AutoPtr<VideoStream> old = MakeStream(false, nullptr, first.get(), codecs.get(), 2);
    Bound bb;
    old->SetLocalAddr(bb.local, bb.socket);
    ASSERT_EQ(old->Create(), 0);
    if (row.decoderRuns) {
      ASSERT_EQ(old->Start(), 0);
    }
    const rtp::Endpoint to = *rtp::Endpoint::FromSockaddr(&bb.local.sa, bb.local.length());
    auto send = [&] {
      for (const auto& d : pictures) peer.SendTo(to, to.rtpPort, d);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // read by whoever reads the socket
    };
    if (!row.arrivesAfterTaken) send();
    old->SetRemoteAddr(rtptest::ToSock(peer.ep));  // the answer
    std::vector<qtx::HeldVideoPacket> held = old->TakeHeldPackets();
    if (row.arrivesAfterTaken) send();
    const int socket = old->GetSocket();
    old->SetLocalAddr(bb.local, -1);
    old->Destroy();
    AutoPtr<VideoStream> next = MakeStream(true, nullptr, second.get(), codecs.get(), 2);
    next->SetLocalAddr(bb.local, socket);
    next->SetRemoteAddr(rtptest::ToSock(peer.ep));
    next->SetEncoder(Vp8(96).get(), 96);
    next->GiveHeldPackets(std::move(held));
    ASSERT_EQ(next->Create(), 0);
    ASSERT_EQ(next->Start(), 0);
    EXPECT_TRUE(second->WaitPictures(1, 5000)) << "the key frame was lost";
    next->Destroy();
  }
}

// A sending stream of the scripted codec facing a raw peer, with the feedback given; send()
// makes the scripted decoder answer one packet with that decode result.
struct ScriptedStreamOnTheWire {
  explicit ScriptedStreamOnTheWire(uint32_t feedback, std::function<void()> keyFrameRequest = {}) {
    codecs->AddProfile(Scripted(codec.get(), 96).get(), false);
    // With output: a receive-only session has no destination for its RTCP either.
    s = MakeStream(true, nullptr, nullptr, codecs.get());
    s->SetLocalAddr(b.local, b.socket);
    s->SetRemoteAddr(peer.Address());
    s->SetEncoder(Scripted(codec.get(), 96).get(), 96);
    s->SetRtcpFeedback(feedback);
    if (keyFrameRequest) s->SetKeyFrameRequest(std::move(keyFrameRequest));
    started = peer.rtcp.fd >= 0 && s->Create() == 0 && s->Start() == 0;
  }
  void send(uint8_t result) {
    std::vector<uint8_t> payload{result}, out;
    rtp::RtpPacket::Build(96, true, seq, seq * 3000u, 1, payload.data(), payload.size(), out);
    ++seq;
    peer.Send(b.local, out);
  }
  AutoPtr<ScriptedCodec> codec{new ScriptedCodec};
  AutoPtr<qtx::CodecList> codecs{new qtx::CodecList()};
  RawPeer peer;
  Bound b;
  AutoPtr<VideoStream> s;
  bool started = false;
  uint16_t seq = 100;
};

// Key-frame requests as they leave on the wire, from decode results the scripted decoder
// reads out of each packet.
TEST(VideoStream, KeyFrameRequestsOnTheWire) {
  ScriptedStreamOnTheWire w(qtx::kFeedbackPli | qtx::kFeedbackFir);
  ASSERT_TRUE(w.started);
  AutoPtr<VideoStream>& s = w.s;
  RawPeer& peer = w.peer;
  auto send = [&](uint8_t result) { w.send(result); };
  // No request within 501 ms of the stream's start.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  // Two missing key frames at once: one PLI for the media SSRC 1.
  send(qtx::kDecodeNoIDRKeyframe);
  send(qtx::kDecodeNoIDRKeyframe);
  std::vector<uint8_t> pli = peer.NextPsfb(10000);
  ASSERT_EQ(pli.size(), 12u);
  EXPECT_EQ(pli[0] & 0x1f, 1) << "FMT 1";
  EXPECT_EQ(rtp::ReadU32(&pli[4]), s->LocalSsrc());
  EXPECT_EQ(rtp::ReadU32(&pli[8]), 1u);
  EXPECT_TRUE(peer.NextPsfb(400).empty()) << "rate limited";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  send(qtx::kDecodeNoIDRKeyframe);
  EXPECT_EQ(peer.NextPsfb(10000).size(), 12u) << "600 ms after the first: a second";

  // Missing parameter sets: FIR; again 1 s later with the same number, 3 s later the next.
  send(qtx::kDecodeNoSPSorPPS);
  std::vector<uint8_t> fir = peer.NextPsfb(10000);
  ASSERT_EQ(fir.size(), 20u);
  EXPECT_EQ(fir[0] & 0x1f, 4) << "FMT 4";
  EXPECT_EQ(rtp::ReadU32(&fir[8]), 0u) << "media source 0";
  const uint8_t first = fir[16];
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  send(qtx::kDecodeNoSPSorPPS);
  fir = peer.NextPsfb(10000);
  ASSERT_EQ(fir.size(), 20u);
  EXPECT_EQ(fir[16], first) << "a repetition";
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  send(qtx::kDecodeNoSPSorPPS);
  fir = peer.NextPsfb(10000);
  ASSERT_EQ(fir.size(), 20u);
  EXPECT_EQ(fir[16], static_cast<uint8_t>(first + 1));
  if (first == 1) {
    EXPECT_EQ(std::vector<uint8_t>(fir.begin() + 12, fir.end()), (std::vector<uint8_t>{0, 0, 0, 1, 2, 0, 0, 0}));
  }
  // Other results ask for nothing.
  send(qtx::kDecodeOther);
  EXPECT_TRUE(peer.NextPsfb(700).empty());
  s->Destroy();
}

// Without PLI or FIR agreed a missing key frame goes to the call's request (its SIP INFO),
// rate limited like a PLI, and nothing leaves on the RTCP wire.
TEST(VideoStream, WithoutFeedbackTheCallIsAskedForAKeyFrame) {
  std::atomic<int> asked{0};
  ScriptedStreamOnTheWire w(0, [&asked] { ++asked; });
  ASSERT_TRUE(w.started);
  auto send = [&](uint8_t result) { w.send(result); };
  auto askedWithin = [&](int count, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (asked.load() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return asked.load() >= count;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  send(qtx::kDecodeNoIDRKeyframe);
  send(qtx::kDecodeNoIDRKeyframe);
  EXPECT_TRUE(askedWithin(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(asked.load(), 1) << "rate limited";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  send(qtx::kDecodeNoSPSorPPS);
  EXPECT_TRUE(askedWithin(2, 10000)) << "missing parameter sets ask too";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  send(qtx::kDecodeOther);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(asked.load(), 2) << "other results ask for nothing";
  EXPECT_TRUE(w.peer.NextPsfb(100).empty()) << "no PLI or FIR without feedback";
  w.s->Destroy();
}

std::vector<uint8_t> Psfb(int fmt, uint32_t sender, const std::vector<uint8_t>& fci) {
  std::vector<uint8_t> p{static_cast<uint8_t>(0x80 | fmt), 206, 0, 0};
  for (uint32_t v : {sender, 0u})
    for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  p.insert(p.end(), fci.begin(), fci.end());
  p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
  return p;
}

// A receiver report of SSRC 0x99 in front, as compound packets begin, then `tail`.
std::vector<uint8_t> Compound(const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> p{0x80, 201, 0, 1, 0, 0, 0, 0x99};
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

TEST(VideoStream, HonoursPeerKeyFrameRequests) {
  AutoPtr<ScriptedCodec> codec(new ScriptedCodec);
  RawPeer peer;
  ASSERT_GE(peer.rtcp.fd, 0);
  AutoPtr<VideoStream> s = MakeStream(true, nullptr, nullptr, nullptr);
  Bound b;
  s->SetLocalAddr(b.local, b.socket);
  s->SetRemoteAddr(peer.Address());
  s->SetEncoder(Scripted(codec.get(), 96).get(), 96);
  ASSERT_EQ(s->Create(), 0);
  ASSERT_EQ(s->Start(), 0);
  auto fir = [](uint8_t number) { return std::vector<uint8_t>{0, 0, 0, 1, number, 0, 0, 0}; };
  struct Row {
    uint32_t mask;
    std::vector<uint8_t> packet;
    int requests;  // key-frame requests after this packet, in all
  };
  const std::vector<Row> rows = {
      {0, Psfb(1, 0x99, {}), 0},                      // PLI not negotiated
      {qtx::kFeedbackPli, Psfb(1, 0x99, {}), 1},      // PLI
      {qtx::kFeedbackPli, Psfb(4, 0x99, fir(5)), 1},  // FIR not negotiated
      {qtx::kFeedbackFir, Psfb(4, 0x99, fir(5)), 2},
      {qtx::kFeedbackFir, Psfb(4, 0x99, fir(5)), 2},  // a repetition
      {qtx::kFeedbackFir, Psfb(4, 0x99, fir(6)), 3},
      {qtx::kFeedbackFir, Psfb(4, 0x99, {}), 3},  // no control information
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    s->SetRtcpFeedback(rows[i].mask);
    peer.Send(b.local, Compound(rows[i].packet));
    // A marker after each packet: an RR from another SSRC is read after it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (codec->keyFrameRequests < rows[i].requests && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Give a wrong extra request the time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(codec->keyFrameRequests, rows[i].requests) << "row " << i;
  }
  s->Destroy();
}

// A sender report whose block is about our SSRC: fraction 64 and jitter 900 at 90 kHz.
std::vector<uint8_t> SenderReport(const std::vector<uint32_t>& blockSsrcs) {
  std::vector<uint8_t> p{static_cast<uint8_t>(0x80 | blockSsrcs.size()), 200, 0, 0};
  auto put = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0x99);
  for (int i = 0; i < 5; ++i) put(0);  // sender info
  for (uint32_t ssrc : blockSsrcs) {
    put(ssrc);
    put((64u << 24) | 3);  // fraction lost 64, cumulative 3
    put(100);
    put(900);  // jitter
    put(0);
    put(0);
  }
  p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
  return p;
}

TEST(VideoStream, SenderReportsBecomeStatistics) {
  rtptest::EventRecorder events;
  RawPeer peer;
  ASSERT_GE(peer.rtcp.fd, 0);
  AutoPtr<VideoStream> s = MakeStream(true, &events, nullptr, nullptr, 5);
  Bound b;
  s->SetLocalAddr(b.local, b.socket);
  s->SetRemoteAddr(peer.Address());
  s->SetEncoder(Vp8(96).get(), 96);
  ASSERT_EQ(s->Create(), 0);
  ASSERT_EQ(s->Start(), 0);
  const uint32_t own = s->LocalSsrc();
  struct Row {
    std::vector<uint32_t> blocks;
    size_t events;
  };
  for (const Row& r : {Row{{}, 0}, Row{{own ^ 1}, 0}, Row{{own}, 1}, Row{{own, own}, 2}}) {
    events.Take();
    peer.Send(b.local, SenderReport(r.blocks));
    // Then one about us that is sure to post, as the end marker.
    peer.Send(b.local, SenderReport({own}));
    const auto got = rtptest::EventRecorder::OfSlot(events.TakeUntil([&](const std::vector<rtptest::Delivered>& d) {
      return rtptest::EventRecorder::OfSlot(d, 88).size() >= r.events + 1;
    }),
                                                    88);
    ASSERT_EQ(got.size(), r.events + 1) << r.blocks.size();
    const rtptest::Delivered& e = got.back();
    EXPECT_EQ(e.call, 5u);
    ASSERT_EQ(e.args.size(), 13u);
    EXPECT_EQ(e.args[0], 1) << "media kind video";
    EXPECT_EQ(e.args[11], 250) << "fraction 64 in per mille";
    EXPECT_EQ(e.args[12], 10) << "900 at 90 kHz in ms";
  }
  s->Destroy();
}

}  // namespace
