// The AudioDeviceOpenError event from a list of failed endpoints; control threads.
#include "engine/audio/device_open_error.h"

#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"

namespace qtx::audio {

void PostDeviceOpenError(std::list<StreamControl*> failed) {
  std::vector<AudioDeviceOpenFailure> failures;
  for (StreamControl* s : failed) {
    if (s == nullptr) continue;
    const StreamInfo info = s->GetInfo();
    AudioDeviceOpenFailure f;
    f.inputName = info.inputName;
    f.outputName = info.outputName;
    f.kind = static_cast<int32_t>(info.direction);
    f.error = static_cast<int32_t>(info.type);
    failures.push_back(f);
  }
  ApplEventQueue::GetInstance().Notify(new AudioDeviceOpenError(std::move(failures)));
}

}  // namespace qtx::audio
