// Starting a sound into the calls right after a recording began: the recording takes the
// call's stream out of the audio graph and puts it back once the mixer's audio threads let go,
// and while no stream is in it the graph is stopped and a playback is refused (-2). Asks again
// until the graph runs (10 s at most); any other answer is returned as it is.
#pragma once

#include <chrono>
#include <thread>

#include "engine/api/entries.h"

namespace sipenginetest {

inline qtx_result StartPlaybackOnceTheGraphRuns(qtx_id sound, int monitor) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  qtx_result result = qtxStartPlayback(sound, monitor);
  while (result == -2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result = qtxStartPlayback(sound, monitor);
  }
  return result;
}

}  // namespace sipenginetest
