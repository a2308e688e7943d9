// narvio::Service: the one client of the transcription service per process. The engine's
// calls ask for its state and report their calls and recordings only once it has left its
// initial state. This build has no service connection, so the client stays Initial and
// nothing is reported. Entered from any engine thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/narvio/narvio_records.h"

namespace qtx::narvio {

class Service {
 public:
  enum State : int32_t {
    Initial = 0,
  };

  static Service& GetInstance();

  // Read without a lock.
  State GetState() const { return state_.load(); }

  // Reports to the service; -2 while it cannot be reached. outCallId may be null.
  int CallUpdate(const CallData& update, uint64_t* outCallId);
  int RecordingUpdate(const RecordingData& update, uint64_t* outCallId);

 private:
  Service() = default;

  std::atomic<State> state_{Initial};
};

}  // namespace qtx::narvio
