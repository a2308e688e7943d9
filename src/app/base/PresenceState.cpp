// Presence state texts and tests.
#include "app/base/PresenceState.h"

namespace {
struct StateText {
  ePresenceState_tag state;
  const char16_t* text;
};
// The published note texts, which ParsePresenceNote reads back.
constexpr StateText kNotes[] = {
    {PRESENCE_OFFLINE, u"Offline"},         {PRESENCE_INVISIBLE, u"Invisible"},
    {PRESENCE_ONLINE, u"Online"},           {PRESENCE_AWAY, u"Away"},
    {PRESENCE_BUSY, u"Busy"},               {PRESENCE_ON_THE_PHONE, u"On the phone"},
    {PRESENCE_OUT_TO_LUNCH, u"Out to lunch"}, {PRESENCE_BE_RIGHT_BACK, u"Be right back"},
};
constexpr int kMergeRank[9] = {0, 1, 2, 3, 4, 5, 5, 5, 5};
}  // namespace

std::u16string GetPresenceStateText(ePresenceState_tag state, bool forPublishing) {
  switch (state) {
    case PRESENCE_NOT_AVAILABLE:
      return forPublishing ? u"" : u"Not available";
    case PRESENCE_INVISIBLE:
      return forPublishing ? u"Offline" : u"Invisible";
    case PRESENCE_REGISTERING:
      return forPublishing ? u"" : u"Registering";
    default:
      break;
  }
  for (const StateText& n : kNotes)
    if (n.state == state) return n.text;
  return {};
}

ePresenceState_tag ParsePresenceNote(const std::u16string& note) {
  for (const StateText& n : kNotes)
    if (note == n.text) return n.state;
  return PRESENCE_ONLINE;
}

ePresenceState_tag GetPresenceStateFromPeer(bool open, const std::u16string& note) {
  return open ? ParsePresenceNote(note) : PRESENCE_OFFLINE;
}

ePresenceState_tag MergePresenceState(ePresenceState_tag first, ePresenceState_tag second) {
  if (first < 0 || second < 0 || first > 8 || second > 8) return first;
  return kMergeRank[second] > kMergeRank[first] ? second : first;
}

bool IsPresenceStateOnline(ePresenceState_tag state, bool hideInvisible) {
  if (state == PRESENCE_INVISIBLE) return !hideInvisible;
  return state >= PRESENCE_ONLINE && state <= PRESENCE_BE_RIGHT_BACK;
}
