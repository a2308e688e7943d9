// The hub's enumerations as its commands carry them.
#pragma once

#include <string>

namespace HubEnum {

// Sent by name; a value above 2 as an empty name.
enum eAudioRoute_t : int { ToHeadset = 0, ToSpeaker = 1, ToHandset = 2 };
// Sent as its decimal value.
enum eAudioState_t : int {};

inline std::string AudioRouteName(eAudioRoute_t route) {
  switch (route) {
    case ToHeadset: return "ToHeadset";
    case ToSpeaker: return "ToSpeaker";
    case ToHandset: return "ToHandset";
  }
  return {};
}

}  // namespace HubEnum
