// The sound devices' first use (SoundDevices.h).
#include "app/glue/SoundDevices.h"

#include <utility>

namespace XWrapperImp {
namespace {
std::function<void()>& Waiting() {
  static std::function<void()> work;
  return work;
}
}  // namespace

void SetSoundDevicesFirstUse(std::function<void()> work) { Waiting() = std::move(work); }

void SoundDevicesInUse() {
  if (!Waiting()) return;
  const std::function<void()> work = std::move(Waiting());
  Waiting() = nullptr;
  work();
}

bool SoundDevicesWaiting() { return static_cast<bool>(Waiting()); }

}  // namespace XWrapperImp
