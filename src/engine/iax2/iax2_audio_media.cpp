// The IAX2 audio media (iax2_audio_media.h).
#include "engine/iax2/iax2_audio_media.h"

#include "engine/audio/audio_manager.h"
#include "engine/audio/music_server.h"
#include "engine/codec/codec_manager.h"
#include "engine/core/pending_event_list.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_stream.h"
#include "utils/base/logger.h"

#define MEDIA_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

const char* Iax2AudioMedia::StateName(int32_t state) {
  switch (state) {
    case MEDIA_INIT: return "MEDIA_INIT";
    case MEDIA_SELECTED: return "MEDIA_SELECTED";
    case MEDIA_STREAMING: return "MEDIA_STREAMING";
    default: return "";
  }
}

Iax2AudioMedia::Iax2AudioMedia(qtx_id callId, PendingEventList* events, AutoPtr<CodecList> codecs,
                               AutoPtr<audio::StreamMixer> mixer)
    : m_CodecList(codecs ? std::move(codecs) : AutoPtr<CodecList>(new CodecList())), m_CallId(callId),
      m_PendingEvents(events), m_StreamMixer(std::move(mixer)) {
  for (const auto& profile : m_CodecList->Profiles()) {
    const uint64_t bit = profile->Iax2Format();
    m_Capability |= bit;
    if (m_Format == 0 && bit != 0) m_Format = bit;
  }
  MEDIA_LOG(kDebug, "Iax2AudioMedia::Iax2AudioMedia");
}

Iax2AudioMedia::~Iax2AudioMedia() {
  MEDIA_LOG(kDebug, "Iax2AudioMedia::~Iax2AudioMedia");
  m_Stream.reset();
}

void Iax2AudioMedia::SetState(State state) {
  MEDIA_LOG(kDebug, "Iax2AudioMedia::SetState: " << StateName(m_State) << " -> " << StateName(state));
  m_State = state;
}

int Iax2AudioMedia::GetCodecIdForFormat(uint64_t format) const {
  if (!IsFormatSupported(format)) return -1;
  return CodecManager::GetInstance().GetCodecIdByIax2Format(format);
}

void Iax2AudioMedia::Select(uint64_t format, int codecId) {
  m_Selected = true;
  m_SelectedFormat = format;
  m_SelectedCodecId = codecId;
  SetState(MEDIA_SELECTED);
}

bool Iax2AudioMedia::ProcessOffer(uint64_t capability, uint64_t format) {
  if (m_State != MEDIA_INIT) {
    MEDIA_LOG(kError, "Iax2AudioMedia::ProcessOffer: invalid state");
    return false;
  }
  const int preferred = GetCodecIdForFormat(format);
  if (preferred != -1) {
    Select(format, preferred);
    return true;
  }
  for (const auto& profile : m_CodecList->Profiles()) {
    const uint64_t bit = profile->Iax2Format();
    if ((bit & capability) != 0) {
      Select(bit, profile->CodecId());
      return true;
    }
  }
  m_Selected = false;
  return false;
}

bool Iax2AudioMedia::ProcessAnswer(uint64_t format) {
  if (m_State != MEDIA_INIT) {
    MEDIA_LOG(kDebug, "Iax2AudioMedia::ProcessAnswer: invalid state");
    return false;
  }
  const int codec = GetCodecIdForFormat(format);
  if (codec == -1) {
    m_Selected = false;
    return false;
  }
  Select(format, codec);
  return true;
}

AutoPtr<audio::StreamMixer> Iax2AudioMedia::MusicServer() {
  AutoPtr<audio::MusicServer> server = audio::Manager::GetInstance().GetMusicServer();
  return AutoPtr<audio::StreamMixer>(server.get());
}

int Iax2AudioMedia::Start(const std::shared_ptr<Iax2Queue>& commandQueue, int mixType) {
  MEDIA_LOG(kDebug, "Iax2AudioMedia::Start");
  if (m_State == MEDIA_STREAMING) {
    MEDIA_LOG(kDebug, "Iax2AudioMedia::Start: already streaming");
    return 0;
  }
  if (m_State != MEDIA_SELECTED) {
    MEDIA_LOG(kError, "Iax2AudioMedia::Start: invalid state");
    return -2;
  }
  m_Stream.reset();
  m_Stream = std::make_shared<Iax2Stream>(reinterpret_cast<void*>(static_cast<uintptr_t>(m_CallId)), m_PendingEvents,
                                          m_SelectedFormat, m_SelectedCodecId, commandQueue);
  m_Stream->SetMixType(mixType);
  if (m_OnMoh) {
    MEDIA_LOG(kDebug, "Starting IAX2 Media on MOH");
    m_Stream->SetStreamMixer(MusicServer());
  } else if (m_StreamMixer) {
    m_Stream->SetStreamMixer(m_StreamMixer);
  }
  m_Stream->Create();
  m_Stream->Start();
  if (m_RecordingSink) m_Stream->SetRecordingSink(m_RecordingSink.get(), m_RecordingType);
  SetState(MEDIA_STREAMING);
  if (m_PendingEvents != nullptr) m_PendingEvents->Post(new CCallSecurityLevel(m_CallId, 0, 0));
  return 0;
}

int Iax2AudioMedia::Stop() {
  MEDIA_LOG(kDebug, "Iax2AudioMedia::Stop");
  switch (m_State) {
    case MEDIA_STREAMING:
      m_Stream.reset();
      SetState(MEDIA_SELECTED);
      return 0;
    case MEDIA_SELECTED: MEDIA_LOG(kDebug, "Iax2AudioMedia::Stop: not streaming"); return 0;
    default: MEDIA_LOG(kError, "Iax2AudioMedia::Stop: invalid state"); return -2;
  }
}

void Iax2AudioMedia::SwitchToMoh() {
  if (m_Stream && !m_OnMoh) {
    MEDIA_LOG(kDebug, "Switching IAX2 Media to MOH");
    m_Stream->SetStreamMixer(MusicServer());
  }
  m_OnMoh = true;
}

void Iax2AudioMedia::SwitchToMainMixer() {
  if (m_Stream && m_OnMoh) {
    MEDIA_LOG(kDebug, "Switching IAX2 Media to main mixer");
    m_Stream->SetStreamMixer(m_StreamMixer);
  }
  m_OnMoh = false;
}

void Iax2AudioMedia::SetStreamMixer(AutoPtr<audio::StreamMixer> mixer) {
  m_StreamMixer = std::move(mixer);
  if (m_Stream) m_Stream->SetStreamMixer(m_StreamMixer);
}

void Iax2AudioMedia::SetRecordingSink(audio::Sink* sink, int type) {
  m_RecordingSink = sink;
  m_RecordingType = type;
  if (m_Stream) m_Stream->SetRecordingSink(sink, type);
}

void Iax2AudioMedia::UnsetRecordingSink() {
  m_RecordingType = 255;
  m_RecordingSink.reset();
  if (m_Stream) m_Stream->UnsetRecordingSink();
}

void Iax2AudioMedia::SetMixType(int type) {
  if (m_Stream) m_Stream->SetMixType(type);
}

int Iax2AudioMedia::Mute(int direction) { return m_Stream ? m_Stream->Mute(direction) : -2; }

int Iax2AudioMedia::Unmute(int direction) { return m_Stream ? m_Stream->Unmute(direction) : -2; }

int Iax2AudioMedia::ReceiveVoice(const uint8_t* data, int length, uint32_t timestampMs) {
  if (m_State != MEDIA_STREAMING || !m_Stream) return -2;
  return m_Stream->ReceiveFrame(data, length, timestampMs);
}

}  // namespace qtx
