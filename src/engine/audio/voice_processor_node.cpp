// The voice-processor factory hook; see voice_processor_node.h.
#include "engine/audio/voice_processor_node.h"

#include <mutex>
#include <utility>

namespace qtx::audio {
namespace {
// Built on first use, so the hook can be set or read even during static initialization.
std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
VoiceProcessorFactory& Factory() {
  static VoiceProcessorFactory f;
  return f;
}
}  // namespace

void SetVoiceProcessorFactory(VoiceProcessorFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

VoiceProcessorFactory GetVoiceProcessorFactory() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  // The copy is made under the lock and called after it is released, so a later replacement leaves
  // a running call alone.
  return Factory();
}

}  // namespace qtx::audio
