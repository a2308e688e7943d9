// The dialogs of a watched peer from its dialog-info NOTIFYs: one appeared, one changed
// state, one went away. Created on the SIP thread, invoked on the host's polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

// Slot 43: peer (its contact id, else its peer id), dialog number, the dialog's "id" text and
// the peer entity's dialog count after it.
class CPeerDialogAdded : public IEvent {
 public:
  CPeerDialogAdded(qtx_id peer, qtx_id dialog, std::string idText, int32_t count);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id peer_;
  qtx_id dialog_;
  std::string idText_;
  int32_t count_;
};

// Slot 45: peer, dialog number, the dialog count after it.
class CPeerDialogRemoved : public IEvent {
 public:
  CPeerDialogRemoved(qtx_id peer, qtx_id dialog, int32_t count);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id peer_;
  qtx_id dialog_;
  int32_t count_;
};

// Slot 144: peer, dialog number and the dialog's state, direction, whether it can be taken
// over, and the local and remote parties' names and users.
class CPeerDialogStatus : public IEvent {
 public:
  CPeerDialogStatus(qtx_id peer, qtx_id dialog, int32_t state, int32_t direction, bool takeOver, std::string localName,
                    std::string localUser, std::string remoteName, std::string remoteUser);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id peer_;
  qtx_id dialog_;
  int32_t state_;
  int32_t direction_;
  bool takeOver_;
  std::string localName_, localUser_, remoteName_, remoteUser_;
};

}  // namespace qtx
