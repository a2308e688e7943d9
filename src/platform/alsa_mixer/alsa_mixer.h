// ALSA mixer layer: device volume and input-source selection for one PortAudio ALSA device,
// through alsa-lib's simple mixer, behind the operations a device endpoint needs (input
// volume, PCM or master output volume, input sources, automatic source). Used by the
// PortAudio endpoint on the control thread that opens and closes its streams; one mixer is
// used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct _snd_mixer;
struct _snd_mixer_elem;

namespace qtx::platform {

// The mixer device ("hw:N" or "default") behind a PortAudio ALSA device name, or empty when
// the name names no card and no default route (a plug-in such as "null" or "file").
std::string AlsaMixerDeviceFor(const std::string& paDeviceName);

// Raw element range <-> 0.0..1.0. A NaN level gives the minimum; levels are clamped; an empty
// range (max <= min) reads as 0.0.
double AlsaRawToLevel(long raw, long minimum, long maximum);
long AlsaLevelToRaw(double level, long minimum, long maximum);

// Sends alsa-lib's own messages (its and the PortAudio ALSA host's) to the engine log instead
// of stderr. Process-wide; the first call installs it, later calls do nothing.
void RouteAlsaMessagesToLog();

// Index in `names` of the first of `preferred` present (exact name), or -1.
int AlsaPickElement(const std::vector<std::string>& names, const std::vector<std::string>& preferred);

class AlsaMixer {
 public:
  // Number of mixers usable for the device: 1 when its mixer opens and has a volume or a
  // source control, else 0.
  static int GetNumMixers(const std::string& paDeviceName);
  // Null when the device has no usable mixer.
  static std::unique_ptr<AlsaMixer> Open(const std::string& paDeviceName);
  ~AlsaMixer();
  AlsaMixer(const AlsaMixer&) = delete;
  AlsaMixer& operator=(const AlsaMixer&) = delete;

  const std::string& Device() const { return device_; }

  // Volumes 0.0..1.0; a missing control answers 0.5 and setting it does nothing (false).
  bool HasInputVolume() const { return capture_ != nullptr; }
  double GetInputVolume();
  bool SetInputVolume(float level);
  bool SupportsPCMOutputVolume() const { return pcm_ != nullptr; }
  double GetPCMOutputVolume();
  bool SetPCMOutputVolume(float level);
  double GetMasterVolume();
  bool SetMasterVolume(float level);

  // Input sources: the items of a "Capture Source"/"Input Source" enumeration, or else the
  // capture-switch elements (one switched on at a time).
  int GetNumInputSources() const { return static_cast<int>(sources_.size()); }
  // Null for an index out of range.
  const char* GetInputSourceName(int index) const;
  int GetCurrentInputSource();
  bool SetCurrentInputSource(int index);
  // ALSA has no notion of an automatic source: always -1.
  int GetAutoInputSource() const { return -1; }

 private:
  AlsaMixer() = default;
  double ReadPlayback(_snd_mixer_elem* e);
  bool WritePlayback(_snd_mixer_elem* e, float level);

  std::string device_;
  _snd_mixer* mixer_ = nullptr;           // owned
  _snd_mixer_elem* capture_ = nullptr;    // capture volume element, owned by mixer_
  _snd_mixer_elem* pcm_ = nullptr;        // "PCM" playback volume
  _snd_mixer_elem* master_ = nullptr;     // master playback volume (or the best stand-in)
  _snd_mixer_elem* sourceEnum_ = nullptr; // enumerated capture source, when there is one
  std::vector<_snd_mixer_elem*> sourceSwitches_;  // else: capture-switch elements
  std::vector<std::string> sources_;
};

}  // namespace qtx::platform
