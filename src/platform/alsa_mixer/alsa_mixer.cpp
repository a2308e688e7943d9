// ALSA mixer layer: card lookup from PortAudio device names, element choice, range scaling,
// and the simple-mixer calls for volumes and input sources. Control threads.
#include "platform/alsa_mixer/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "utils/base/logger.h"

namespace qtx::platform {
namespace {

// Card ids are short words: digits, or letters, digits and '_' (ALSA's own card ids).
bool IsCardId(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// "N", "N,M" or "CARD=id[,DEV=..]" after a "hw:" prefix -> "hw:N" / "hw:id".
std::string CardFromSpec(const std::string& spec) {
  std::string card = spec.substr(0, spec.find(','));
  if (card.rfind("CARD=", 0) == 0) card = card.substr(5);
  return IsCardId(card) ? "hw:" + card : std::string();
}

const std::vector<std::string> kDefaultRoutes = {"default", "sysdefault", "pulse", "pipewire", "dmix", "dsnoop"};

const std::vector<std::string> kCaptureNames = {"Capture", "Mic", "Internal Mic", "Digital", "Input", "ADC"};
const std::vector<std::string> kMasterNames = {"Master", "Speaker", "Headphone", "Front", "PCM"};
const std::vector<std::string> kSourceNames = {"Capture Source", "Input Source"};

float CleanLevel(float level) {
  if (std::isnan(level)) return 0.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

void AlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug,
          "ALSA " << (function != nullptr ? function : "") << ": " << text << (err != 0 ? " (" : "")
                  << (err != 0 ? snd_strerror(err) : "") << (err != 0 ? ")" : ""));
  (void)file;
  (void)line;
}

}  // namespace

void RouteAlsaMessagesToLog() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&AlsaMessage); });
}

std::string AlsaMixerDeviceFor(const std::string& paDeviceName) {
  // PortAudio's ALSA host names hardware devices "<card>: <device> (hw:N,M)".
  const size_t open = paDeviceName.rfind("(hw:");
  if (open != std::string::npos) {
    const size_t close = paDeviceName.find(')', open);
    if (close != std::string::npos) return CardFromSpec(paDeviceName.substr(open + 4, close - open - 4));
  }
  for (const char* prefix : {"hw:", "plughw:"}) {
    const std::string p(prefix);
    if (paDeviceName.rfind(p, 0) == 0) return CardFromSpec(paDeviceName.substr(p.size()));
  }
  for (const auto& route : kDefaultRoutes)
    if (paDeviceName == route) return "default";
  return {};
}

double AlsaRawToLevel(long raw, long minimum, long maximum) {
  if (maximum <= minimum) return 0.0;
  raw = std::clamp(raw, minimum, maximum);
  return static_cast<double>(raw - minimum) / static_cast<double>(maximum - minimum);
}

long AlsaLevelToRaw(double level, long minimum, long maximum) {
  if (maximum <= minimum) return minimum;
  if (std::isnan(level)) return minimum;
  level = std::clamp(level, 0.0, 1.0);
  return minimum + std::lround(level * static_cast<double>(maximum - minimum));
}

int AlsaPickElement(const std::vector<std::string>& names, const std::vector<std::string>& preferred) {
  for (const auto& want : preferred) {
    auto it = std::find(names.begin(), names.end(), want);
    if (it != names.end()) return static_cast<int>(it - names.begin());
  }
  return -1;
}

int AlsaMixer::GetNumMixers(const std::string& paDeviceName) { return Open(paDeviceName) ? 1 : 0; }

std::unique_ptr<AlsaMixer> AlsaMixer::Open(const std::string& paDeviceName) {
  RouteAlsaMessagesToLog();
  const std::string device = AlsaMixerDeviceFor(paDeviceName);
  if (device.empty()) return nullptr;
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  if (snd_mixer_attach(mixer, device.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0) {
    snd_mixer_close(mixer);
    return nullptr;
  }
  std::unique_ptr<AlsaMixer> m(new AlsaMixer);
  m->device_ = device;
  m->mixer_ = mixer;

  std::vector<snd_mixer_elem_t*> captureVol, playbackVol, captureSwitch, enums;
  std::vector<std::string> captureVolNames, playbackVolNames, enumNames;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e)) continue;
    const std::string name = snd_mixer_selem_get_name(e);
    if (snd_mixer_selem_has_capture_volume(e)) {
      captureVol.push_back(e);
      captureVolNames.push_back(name);
    }
    if (snd_mixer_selem_has_playback_volume(e)) {
      playbackVol.push_back(e);
      playbackVolNames.push_back(name);
    }
    if (snd_mixer_selem_has_capture_switch(e) && !snd_mixer_selem_has_playback_switch(e)) captureSwitch.push_back(e);
    if (snd_mixer_selem_is_enum_capture(e) || (snd_mixer_selem_is_enumerated(e) &&
                                              AlsaPickElement({name}, kSourceNames) == 0)) {
      enums.push_back(e);
      enumNames.push_back(name);
    }
  }
  int i = AlsaPickElement(captureVolNames, kCaptureNames);
  if (i < 0 && !captureVol.empty()) i = 0;
  if (i >= 0) m->capture_ = captureVol[static_cast<size_t>(i)];
  i = AlsaPickElement(playbackVolNames, {"PCM"});
  if (i >= 0) m->pcm_ = playbackVol[static_cast<size_t>(i)];
  i = AlsaPickElement(playbackVolNames, kMasterNames);
  if (i < 0 && !playbackVol.empty()) i = 0;
  if (i >= 0) m->master_ = playbackVol[static_cast<size_t>(i)];

  i = AlsaPickElement(enumNames, kSourceNames);
  if (i < 0 && !enums.empty()) i = 0;
  if (i >= 0) {
    m->sourceEnum_ = enums[static_cast<size_t>(i)];
    const int items = snd_mixer_selem_get_enum_items(m->sourceEnum_);
    for (int k = 0; k < items; ++k) {
      char buf[64] = {0};
      if (snd_mixer_selem_get_enum_item_name(m->sourceEnum_, static_cast<unsigned>(k), sizeof buf - 1, buf) < 0) buf[0] = 0;
      m->sources_.emplace_back(buf);
    }
  } else {
    for (snd_mixer_elem_t* e : captureSwitch) {
      m->sourceSwitches_.push_back(e);
      m->sources_.emplace_back(snd_mixer_selem_get_name(e));
    }
  }
  if (m->capture_ == nullptr && m->master_ == nullptr && m->sources_.empty()) return nullptr;
  return m;
}

AlsaMixer::~AlsaMixer() {
  if (mixer_ != nullptr) snd_mixer_close(mixer_);
}

double AlsaMixer::GetInputVolume() {
  if (capture_ == nullptr) return 0.5;
  snd_mixer_handle_events(mixer_);
  long lo = 0, hi = 0, v = 0;
  snd_mixer_selem_get_capture_volume_range(capture_, &lo, &hi);
  if (snd_mixer_selem_get_capture_volume(capture_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) return 0.5;
  return AlsaRawToLevel(v, lo, hi);
}

bool AlsaMixer::SetInputVolume(float level) {
  if (capture_ == nullptr) return false;
  long lo = 0, hi = 0;
  snd_mixer_selem_get_capture_volume_range(capture_, &lo, &hi);
  return snd_mixer_selem_set_capture_volume_all(capture_, AlsaLevelToRaw(CleanLevel(level), lo, hi)) == 0;
}

double AlsaMixer::ReadPlayback(snd_mixer_elem_t* e) {
  if (e == nullptr) return 0.5;
  snd_mixer_handle_events(mixer_);
  long lo = 0, hi = 0, v = 0;
  snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
  if (snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) return 0.5;
  return AlsaRawToLevel(v, lo, hi);
}

bool AlsaMixer::WritePlayback(snd_mixer_elem_t* e, float level) {
  if (e == nullptr) return false;
  long lo = 0, hi = 0;
  snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
  return snd_mixer_selem_set_playback_volume_all(e, AlsaLevelToRaw(CleanLevel(level), lo, hi)) == 0;
}

double AlsaMixer::GetPCMOutputVolume() { return ReadPlayback(pcm_); }
bool AlsaMixer::SetPCMOutputVolume(float level) { return WritePlayback(pcm_, level); }
double AlsaMixer::GetMasterVolume() { return ReadPlayback(master_); }
bool AlsaMixer::SetMasterVolume(float level) { return WritePlayback(master_, level); }

const char* AlsaMixer::GetInputSourceName(int index) const {
  if (index < 0 || index >= GetNumInputSources()) return nullptr;
  return sources_[static_cast<size_t>(index)].c_str();
}

int AlsaMixer::GetCurrentInputSource() {
  snd_mixer_handle_events(mixer_);
  if (sourceEnum_ != nullptr) {
    unsigned item = 0;
    if (snd_mixer_selem_get_enum_item(sourceEnum_, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0) return -1;
    return item < sources_.size() ? static_cast<int>(item) : -1;
  }
  for (size_t k = 0; k < sourceSwitches_.size(); ++k) {
    int on = 0;
    if (snd_mixer_selem_get_capture_switch(sourceSwitches_[k], SND_MIXER_SCHN_FRONT_LEFT, &on) == 0 && on)
      return static_cast<int>(k);
  }
  return -1;
}

bool AlsaMixer::SetCurrentInputSource(int index) {
  if (index < 0 || index >= GetNumInputSources()) return false;
  if (sourceEnum_ != nullptr)
    return snd_mixer_selem_set_enum_item(sourceEnum_, SND_MIXER_SCHN_FRONT_LEFT, static_cast<unsigned>(index)) == 0;
  bool ok = true;
  for (size_t k = 0; k < sourceSwitches_.size(); ++k)
    ok = snd_mixer_selem_set_capture_switch_all(sourceSwitches_[k], static_cast<int>(k) == index ? 1 : 0) == 0 && ok;
  return ok;
}

}  // namespace qtx::platform
