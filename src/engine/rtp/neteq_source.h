// The receive half of an audio media stream: received RTP packets are queued by the stream's
// receiving thread and fed to the jitter buffer when the audio engine reads a frame, decoded
// through decoders of the negotiated codec profiles (this object is the jitter buffer's
// decoder factory). It follows the sender's codec rate and tells the stream through Handler.
// One mutex serialises every operation that touches the jitter buffer, the table or the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/codec/codec_profile.h"
#include "engine/rtp/neteq/neteq.h"

namespace qtx::audio {

class NetEqSource : public BaseSource, public neteq::AudioDecoderFactory {
 public:
  enum State { Initial = 0, Created = 1 };
  static const char* StateName(State s) { return s == Created ? "Created" : "Initial"; }
  static constexpr size_t kQueueCapacity = 1023;
  static constexpr int kMaxInsertPerPull = 5;

  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void onRateSwitch(int samplingRate, int processingRate, bool firstPacket) = 0;
  };

  // One received packet: header and a payload of exactly the record's capacity.
  struct Packet {
    neteq::RTPHeader header;
    std::unique_ptr<uint8_t[]> payload;
    size_t length = 0;
  };

  NetEqSource();

  int AddDecoder(CodecProfile* profile, int payloadType);
  int Create();
  int Destroy();
  int ResetDecoders();
  int ClearDecoders();
  int SetStreamMixType(int type);
  int AllocPacket(size_t length, Packet** out);
  int FreePacket(Packet* packet);
  // The queue owns the record after 0; on -2 the caller still does (and frees it).
  int EnqueuePacket(Packet* packet, Handler* handler);
  neteq::NetEqLifetimeStatistics GetLifetimeStatistics();
  int GetOutputDelay(int& out);
  State GetStateValue();

  // Source.
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Read(Buffer* buffer) override;

  // Decoder factory (called by the jitter buffer inside Read, under the lock).
  std::unique_ptr<JitterBufferDecoder> MakeAudioDecoder(const neteq::SdpAudioFormat& format) override;

 protected:
  ~NetEqSource() override;

 private:
  struct DecoderDescription {
    AutoPtr<CodecProfile> profile;
    int payloadType = 0;
    int numerator = 1;
    int denominator = 1;
  };
  int RegisterDecodersLocked();
  void SetState(State s);
  void ReturnToPool(Packet* p);

  State state_ = Initial;
  std::mutex mutex_;
  std::unique_ptr<neteq::NetEq> neteq_;
  std::map<int, DecoderDescription> decoders_;
  std::map<size_t, std::list<Packet*>> pool_;
  std::deque<Packet*> queue_;
  int samplingRate_ = 0;
  int processingRate_ = 0;
  bool audioStarted_ = false;
  bool firstPacketReported_ = false;
  std::atomic<int> outputDelay_{0};
  neteq::AudioFrame frame_;
};

}  // namespace qtx::audio
