// Invoke of the peer dialog events (peer_dialog_events.h); host's polling thread.
#include "engine/core/peer_dialog_events.h"

#include <utility>

namespace qtx {

// Carries a peer dialog's appearance, removal and state change to the host's slot table. Each
// event owns its values and strings from construction on, so Invoke can run later on another
// thread and pass pointers into its own members.
CPeerDialogAdded::CPeerDialogAdded(qtx_id peer, qtx_id dialog, std::string idText, int32_t count)
    : peer_(peer), dialog_(dialog), idText_(std::move(idText)), count_(count) {}

void CPeerDialogAdded::Invoke(const qtx_slot* table) {
  // An empty id text arrives as an empty string, not as null.
  RaiseSlot<kSlotPeerDialogAdded>(table, peer_, dialog_, idText_.c_str(), count_);
}

CPeerDialogRemoved::CPeerDialogRemoved(qtx_id peer, qtx_id dialog, int32_t count)
    : peer_(peer), dialog_(dialog), count_(count) {}

void CPeerDialogRemoved::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotPeerDialogRemoved>(table, peer_, dialog_, count_);
}

CPeerDialogStatus::CPeerDialogStatus(qtx_id peer, qtx_id dialog, int32_t state, int32_t direction, bool takeOver,
                                     std::string localName, std::string localUser, std::string remoteName,
                                     std::string remoteUser)
    : peer_(peer), dialog_(dialog), state_(state), direction_(direction), takeOver_(takeOver),
      localName_(std::move(localName)), localUser_(std::move(localUser)), remoteName_(std::move(remoteName)),
      remoteUser_(std::move(remoteUser)) {}

void CPeerDialogStatus::Invoke(const qtx_slot* table) {
  // The struct lives on this stack frame and its text pointers lead into this event's strings, so
  // the host must copy what it wants to keep beyond the call.
  const qtx_peer_dialog_status status{state_,
                                      direction_,
                                      takeOver_ ? 1 : 0,
                                      localName_.c_str(),
                                      localUser_.c_str(),
                                      remoteName_.c_str(),
                                      remoteUser_.c_str()};
  RaiseSlot<kSlotPeerDialogStatus>(table, peer_, dialog_, &status);
}

}  // namespace qtx
