// CSound: one playable sound of the application (a ringtone, the ringback tone, the
// auto-answer notice, the chat new-message sound). It never plays audio itself: it hands the
// engine a WAV file path or PCM samples it generated, owns the glue's control of the engine
// sound, starts and stops it there, and is the sound's handler for the engine's load event.
// Counted; application thread only (the glue calls the handler while it drains the engine's
// events there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"

class CSound : public TRefCount, public CPhoneAwareClass, public XWrapperImp::ISoundHandler {
 public:
  // The generated tones: 480+520 Hz (ringtone), 440+480 Hz (ringback), 440 Hz (auto-answer).
  enum ToneKind : int { kRingtone = 0, kRingback = 1, kAutoAnswer = 2 };
  // The outputs a sound plays on.
  enum Output : int32_t { kNormalOutput = 0, kRingingOutput = 1 };

  // A sound of the WAV file at path. The engine loads it now, or with asynchronous later
  // (reporting through OnLoadCompleted); on failure the sound has no control and the engine's
  // error code is in *errorCode. An empty path makes no sound at all.
  CSound(CPhone* phone, const std::u16string& path, bool repeat, int pauseMs, bool asynchronous, int32_t* errorCode);
  // Samples of a tone kind, duration seconds long at sampleRate and level (a fraction of full
  // scale); no engine sound until CreateControl. Only 16-bit samples (width 2) are made.
  CSound(CPhone* phone, int kind, int sampleRate, uint8_t sampleWidth, double durationSeconds, double level);
  // Stops the engine sound on the output it was started on, then removes it.
  ~CSound() override;
  CSound(const CSound&) = delete;
  CSound& operator=(const CSound&) = delete;

  // (Re)creates the engine sound from the samples: 0, or -2 when the engine refused them (the
  // sound then has no control).
  int CreateControl(uint16_t sampleRate, bool repeat, uint16_t pauseMs);
  // Starts the sound on output (kNormalOutput or kRingingOutput); nothing without a control.
  void Play(int32_t output);
  // Stops it on the output of the last Play; nothing without a control.
  void Stop();

  void OnPlaybackFinished() override {}
  void OnLoadCompleted(int64_t status, int32_t causeCode) override;

  bool HasControl() const { return control_ != nullptr; }
  // The engine's id of the sound, 0 while there is none.
  uint64_t GetEngineSound() const { return control_ ? control_->GetHandle() : 0; }
  int32_t GetOutput() const { return output_; }
  const std::vector<int16_t>& GetSamples() const;
  uint64_t GetSampleCount() const { return tone_ ? tone_->count : 0; }
  uint8_t GetSampleWidth() const { return sampleWidth_; }

 private:
  // Stops nothing; removes the engine sound and releases its control.
  void DropControl();

  XWrapperImp::ISoundControl* control_ = nullptr;  // owned; released through Release()
  int32_t output_ = kNormalOutput;                 // of the last Play
  // A tone's recipe: kind, rate, level and sample count; none for files.
  struct Tone {
    int kind;
    int sampleRate;
    double level;
    uint64_t count;
  };
  std::optional<Tone> tone_;
  mutable std::vector<int16_t> samples_;  // the tone's mono samples, made by GetSamples; empty for files
  uint8_t sampleWidth_ = 2;                        // bytes per sample
};
