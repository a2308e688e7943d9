// Presence states and their note texts: what is published for a state, the state a peer's
// status and note name, which states count as open, and how two states of one contact merge.
// No state; any thread.
#pragma once

#include <string>

enum ePresenceState_tag : int {
  PRESENCE_NOT_AVAILABLE = 0,
  PRESENCE_OFFLINE = 1,
  PRESENCE_INVISIBLE = 2,
  PRESENCE_ONLINE = 3,
  PRESENCE_AWAY = 4,
  PRESENCE_BUSY = 5,
  PRESENCE_ON_THE_PHONE = 6,
  PRESENCE_OUT_TO_LUNCH = 7,
  PRESENCE_BE_RIGHT_BACK = 8,
  PRESENCE_END = 9,
  PRESENCE_REGISTERING = 10,
};

std::u16string GetPresenceStateText(ePresenceState_tag state, bool forPublishing);
// Exact, case-sensitive; any other note (empty included) is online.
ePresenceState_tag ParsePresenceNote(const std::u16string& note);
ePresenceState_tag GetPresenceStateFromPeer(bool open, const std::u16string& note);
ePresenceState_tag MergePresenceState(ePresenceState_tag first, ePresenceState_tag second);
bool IsPresenceStateOnline(ePresenceState_tag state, bool hideInvisible);
