// Invoke of the mailbox state (message_waiting_event.h); host's polling thread.
#include "engine/core/message_waiting_event.h"

namespace qtx {

// Copies the mailbox counts and the account text when built, so Invoke can run later without the
// caller's buffer.
CMessagesWaiting::CMessagesWaiting(qtx_id userId, int32_t waiting, int32_t newCount, int32_t oldCount,
                                   int32_t urgentNew, int32_t urgentOld, const char* account)
    : userId_(userId), waiting_(waiting), new_(newCount), old_(oldCount), urgentNew_(urgentNew), urgentOld_(urgentOld),
      account_(account != nullptr ? account : "") {}

void CMessagesWaiting::Invoke(const qtx_slot* table) {
  // An empty account, which is also what a null constructor argument became, is passed as null.
  RaiseSlot<kSlotMessagesWaiting>(table, userId_, waiting_, new_, old_, urgentNew_, urgentOld_,
                                  account_.empty() ? nullptr : account_.c_str());
}

}  // namespace qtx
