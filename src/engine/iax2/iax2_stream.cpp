// The IAX2 audio stream (iax2_stream.h).
#include "engine/iax2/iax2_stream.h"

#include "engine/codec/codec_manager.h"
#include "utils/base/logger.h"

// Translates between the codec's sample clock and the millisecond clock of IAX2 voice. Create
// takes the samples per millisecond from the codec profile; SendFrame divides by it and queues the
// frame for the client, and ReceiveFrame multiplies by it and feeds the jitter buffer. The first
// frame received after a start fixes the base that later ones are measured from.
#define STREAM_LOG(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug, expr)

namespace qtx {

Iax2Stream::Iax2Stream(void* ownerId, PendingEventList* events, uint64_t voiceFormat, int codecId,
                       std::shared_ptr<Iax2Queue> commandQueue)
    : NetEqStream(true, ownerId, events, kPacketOverhead), m_CodecId(codecId), m_CommandQueue(std::move(commandQueue)),
      m_VoiceFormat(voiceFormat) {}

Iax2Stream::~Iax2Stream() {
  // The stream thread calls SendFrame, which uses the queue: stopped before it goes.
  Stop();
  m_CommandQueue.reset();
}

int Iax2Stream::Create() {
  if (m_Created) {
    STREAM_LOG("Already initialized");
    return -2;
  }
  CodecProfile* profile = nullptr;
  if (CodecManager::GetInstance().CreateDefaultProfile(m_CodecId, &profile) != 0 || profile == nullptr) {
    STREAM_LOG("Network initialization failed");
    return -2;
  }
  const uint32_t perMs = static_cast<uint32_t>(profile->ClockRate() / 1000);
  // An 8000 Hz codec gives 8 and a 16000 Hz one 16. A rate under 1000 Hz would give 0, and
  // SendFrame divides by this value, hence the fallback.
  m_SamplesPerMs = perMs > 0 ? perMs : 8;
  AddDecoder(profile, kPayloadType);
  SetEncoder(profile);
  profile->Release();
  const int result = NetEqStream::Create();
  if (result != 0) {
    STREAM_LOG("Network initialization failed");
    return result;
  }
  m_Created = true;
  return 0;
}

int Iax2Stream::Start() {
  // A stream started again after Stop takes its next frame as a new base.
  if (!Started()) {
    m_ReceiveSequence = 1;
    m_Synchronised = false;
    m_ReceiveBase = 0;
  }
  return NetEqStream::Start();
}

int Iax2Stream::SendFrame(int64_t, uint64_t timestamp, const uint8_t* data, int length) {
  if (!m_CommandQueue || m_VoiceFormat == 0) return 0;
  // Sample 1600 at 8 samples per ms goes out as 200 ms.
  const uint32_t ms = static_cast<uint32_t>(timestamp / m_SamplesPerMs);
  iax2::datum* voice = iax2::datum_new_queued(iax2::FTVOICECMD, nullptr, 1, 1, m_VoiceFormat, ms, data, length);
  if (voice == nullptr) return 0;
  // A datum the list did not take is still owned here and would leak.
  if (!iax2::list_append(m_CommandQueue->GetList(), voice, 1)) iax2::datum_free(voice, 1);
  return 0;
}

int Iax2Stream::InsertReceived(uint16_t sequence, uint32_t timestamp, const uint8_t* data, int length) {
  return InsertFrame(kPayloadType, sequence, timestamp, data, length);
}

int Iax2Stream::ReceiveFrame(const uint8_t* data, int length, uint32_t timestampMs) {
  if (!Started()) return -2;
  if (!m_Synchronised) {
    // The base may wrap below zero: a first frame at 500 ms still enters at 10000 ms, which is
    // sample 80000 at 8 per ms.
    m_ReceiveBase = timestampMs - kSyncBackMs;
    m_Synchronised = true;
    STREAM_LOG("Sync at " << m_ReceiveBase);
  }
  const uint32_t timestamp = (timestampMs - m_ReceiveBase) * m_SamplesPerMs;
  const int result = InsertReceived(m_ReceiveSequence, timestamp, data, length);
  // Counts arrivals, so a lost frame shows as a jump in the timestamps and not in the sequence.
  ++m_ReceiveSequence;
  return result;
}

}  // namespace qtx
