// qtx::Iax2AudioMedia: the audio media of one IAX2 call. Turns the call's codec list into the
// IAX2 capability and preferred format, chooses the codec from the peer's offer (incoming
// NEW) or answer (ACCEPT), and while the call talks owns its Iax2Stream on the call's mixer
// or the music server. No lock of its own: used under the call's mutex, or by the manager
// before the call has it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/audio/audio_interfaces.h"
#include "engine/call/media.h"
#include "engine/codec/codec_list.h"
#include "engine/core/api_types.h"
#include "engine/iax2/iax2_queue.h"

namespace qtx {

class Iax2Stream;
class PendingEventList;

class Iax2AudioMedia : public Media {
 public:
  enum State : int32_t { MEDIA_INIT = 0, MEDIA_SELECTED = 1, MEDIA_STREAMING = 2 };
  static const char* StateName(int32_t state);

  // codecs and mixer may be null (an empty list; no mixer until SetStreamMixer).
  Iax2AudioMedia(qtx_id callId, PendingEventList* events, AutoPtr<CodecList> codecs,
                 AutoPtr<audio::StreamMixer> mixer = nullptr);
  ~Iax2AudioMedia() override;

  int GetType() const { return 0; }  // audio, the only kind an IAX2 call carries
  int Mute(int direction) override;
  int Unmute(int direction) override;

  // The peer's preferred format when we can do it, else our first format it can do.
  bool ProcessOffer(uint64_t capability, uint64_t format);
  // The format of the peer's ACCEPT, when we offered it.
  bool ProcessAnswer(uint64_t format);
  // The stream sends through the call's client command queue.
  int Start(const std::shared_ptr<Iax2Queue>& commandQueue, int mixType);
  int Stop();
  void SwitchToMoh();
  void SwitchToMainMixer();
  void SetStreamMixer(AutoPtr<audio::StreamMixer> mixer);
  void SetRecordingSink(audio::Sink* sink, int type);
  void UnsetRecordingSink();
  void SetMixType(int type);
  // A received voice frame; dropped unless streaming.
  int ReceiveVoice(const uint8_t* data, int length, uint32_t timestampMs);

  void SetCallId(qtx_id id) { m_CallId = id; }
  State GetState() const { return m_State; }
  AutoPtr<CodecList> GetCodecList() const { return m_CodecList; }
  uint64_t GetCapability() const { return m_Capability; }
  uint64_t GetFormat() const { return m_Format; }
  bool IsSelected() const { return m_Selected; }
  uint64_t GetSelectedFormat() const { return m_Selected ? m_SelectedFormat : 0; }
  int GetSelectedCodec() const { return m_Selected ? m_SelectedCodecId : -1; }
  bool IsFormatSupported(uint64_t format) const { return format != 0 && (format & ~m_Capability) == 0; }
  int GetCodecIdForFormat(uint64_t format) const;
  bool IsOnMoh() const { return m_OnMoh; }
  const std::shared_ptr<Iax2Stream>& GetStream() const { return m_Stream; }

 private:
  void SetState(State state);
  void Select(uint64_t format, int codecId);
  AutoPtr<audio::StreamMixer> MusicServer();

  State m_State = MEDIA_INIT;
  AutoPtr<CodecList> m_CodecList;
  uint64_t m_Capability = 0;
  uint64_t m_Format = 0;
  bool m_Selected = false;
  uint64_t m_SelectedFormat = 0;
  int m_SelectedCodecId = -1;
  qtx_id m_CallId;
  PendingEventList* m_PendingEvents;  // the call's; not owned
  bool m_OnMoh = false;               // the stream is, or will start, on the music server
  std::shared_ptr<Iax2Stream> m_Stream;
  AutoPtr<audio::StreamMixer> m_StreamMixer;
  AutoPtr<audio::Sink> m_RecordingSink;
  int m_RecordingType = 255;
};

}  // namespace qtx
