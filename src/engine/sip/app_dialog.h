// qtx::AppDialog: the engine's object on one dialog of a qtx::AppDialogSet. It takes the
// account and call ids of its set when the dialog is made, so a callback on the dialog finds
// the engine's objects again. Owned and destroyed by the DUM, SIP thread only.
#pragma once

#include <cstdint>
#include <ostream>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class AppDialog : public sip::AppDialog {
 public:
  AppDialog(sip::DialogUsageManager& dum, int64_t userId, int64_t callId);
  ~AppDialog() override;

  int64_t GetUserId() const { return m_UserId; }
  void SetUserId(int64_t id) { m_UserId = id; }
  int64_t GetCallId() const { return m_CallId; }
  void SetCallId(int64_t id) { m_CallId = id; }

  // "AppDialog <address> id=<handle id> userId=<id> callId=<id>".
  friend std::ostream& operator<<(std::ostream& out, const AppDialog& dialog);

 private:
  int64_t m_UserId;  // the account's id
  int64_t m_CallId;  // the engine call's id, or -1
};

}  // namespace qtx
