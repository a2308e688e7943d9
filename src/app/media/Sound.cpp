// Sounds from WAV files and generated tones, over the glue's sound controls.
#include "app/media/Sound.h"

#include <cmath>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"

namespace {

constexpr uint8_t kSampleWidth16 = 2;

// The frequencies of a tone kind (one or two) and the factor of their sum.
struct ToneRecipe {
  double frequencies[2];
  int count;
  int factor;
};
bool RecipeOf(int kind, ToneRecipe* recipe) {
  switch (kind) {
    case CSound::kRingtone:
      *recipe = {{480.0, 520.0}, 2, 1};
      return true;
    case CSound::kRingback:
      *recipe = {{440.0, 480.0}, 2, 1};
      return true;
    case CSound::kAutoAnswer:
      *recipe = {{440.0, 0.0}, 1, 2};
      return true;
  }
  return false;
}

}  // namespace

CSound::CSound(CPhone* phone, const std::u16string& path, bool repeat, int pauseMs, bool asynchronous,
               int32_t* errorCode)
    : CPhoneAwareClass(phone) {
  if (path.empty()) return;
  const std::string path8 = U16ToUTF8(path);
  const int64_t result = XWrapperImp::CreateSoundFromWav(path8.c_str(), repeat, static_cast<uint32_t>(pauseMs),
                                                         asynchronous, this, &control_, errorCode);
  if (result != 0) {
    control_ = nullptr;
    LogApp("Sound", __LINE__, eLogLevelDebug, u"Cannot create custom ringtone: ", path);
  }
}

CSound::CSound(CPhone* phone, int kind, int sampleRate, uint8_t sampleWidth, double durationSeconds, double level)
    : CPhoneAwareClass(phone), sampleWidth_(sampleWidth) {
  ToneRecipe recipe{};
  // The engine takes 16-bit samples only; a buffer of another width would be read past its
  // end when its byte length is handed over.
  if (!RecipeOf(kind, &recipe) || sampleWidth != kSampleWidth16 || sampleRate <= 0) return;
  const double count = durationSeconds * sampleRate;
  if (!(count > 0)) return;
  tone_ = Tone{kind, sampleRate, level, static_cast<uint64_t>(count)};
}

const std::vector<int16_t>& CSound::GetSamples() const {
  // Made on first need (the engine sound's creation): the phone makes its tones before its
  // server listens, and their sines are no work the first request waits for.
  if (!tone_ || !samples_.empty()) return samples_;
  ToneRecipe recipe{};
  RecipeOf(tone_->kind, &recipe);
  samples_.resize(tone_->count);
  const double amplitude = tone_->level * 32767;
  for (uint64_t i = 0; i < samples_.size(); ++i) {
    int32_t sum = 0;
    for (int k = 0; k < recipe.count; ++k) {
      const double f = recipe.frequencies[k];
      sum += static_cast<int32_t>(amplitude * std::sin(2.0 * static_cast<double>(i) * f * M_PI / tone_->sampleRate));
    }
    samples_[i] = static_cast<int16_t>(sum * recipe.factor);
  }
  return samples_;
}

CSound::~CSound() {
  if (control_) control_->Stop(output_ != kNormalOutput);
  DropControl();
}

void CSound::DropControl() {
  if (!control_) return;
  // The glue's control leaves the engine sound in place; without this every new control and
  // every destroyed sound would leave its samples (or a whole decoded WAV file) in the engine.
  if (XWrapperImp::Engine().At(XWrapperImp::CEngineTable::kRemoveSound)) {
    XWrapperImp::Engine().RemoveSound(control_->GetHandle());
  }
  control_->Release();
  control_ = nullptr;
}

int CSound::CreateControl(uint16_t sampleRate, bool repeat, uint16_t pauseMs) {
  DropControl();
  const std::vector<int16_t>& samples = GetSamples();
  const int64_t result = XWrapperImp::CreateSound(samples.data(), static_cast<int32_t>(samples.size() * sampleWidth_),
                                                  sampleWidth_, sampleRate, repeat, pauseMs, this, &control_);
  if (result != 0) {
    control_ = nullptr;
    return -2;
  }
  return 0;
}

void CSound::Play(int32_t output) {
  if (!control_) return;
  output_ = output;
  control_->Start(output != kNormalOutput);
}

void CSound::Stop() {
  if (control_) control_->Stop(output_ != kNormalOutput);
}

void CSound::OnLoadCompleted(int64_t status, int32_t causeCode) {
  LogApp("Sound", __LINE__, eLogLevelDebug,
         Concat(u"OnSoundLoadCompleted: status = ", status, u", causeCode = ", causeCode));
}
