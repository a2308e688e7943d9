// What an earlier run left unfinished in the history; see HistoryLeftUnfinished.h.
#include "app/history/HistoryLeftUnfinished.h"

#include <functional>
#include <string>

#include "app/history/MessageEvents.h"
#include "xservice/history/XHistory.h"

namespace {

// The error record's values as CTextMessage writes a failure of its own (cause 127, unable
// to send, of the application's layer), here without the application's error objects: this
// runs beside the application thread.
constexpr int32_t kCauseUnableToSend = 127;
constexpr int32_t kLayerApplication = 16;

// A call row's events as the phone writes them: its progress (4 once established) and its end.
constexpr int32_t kCallEventProgress = 0x10001100;
constexpr int64_t kCallProgressEstablished = 4;
constexpr int32_t kCallEventTerminated = 0x10001200;

// Hands write an error record of the reason and date (a row never saved only lends it);
// how many rows write changed.
int WithError(XHistory::Service* store, int32_t type, const std::u16string& reason, const std::u16string& date,
              const std::function<void(XHistory::Error*, int32_t*)>& write) {
  if (!store) return 0;
  XHistory::History* scratch = nullptr;
  if (store->CreateHistory(type, &scratch) != 0 || !scratch) return 0;
  XHistory::Error* error = nullptr;
  int32_t count = 0;
  if (scratch->GetError(&error) == 0 && error) {
    error->SetText(reason.data(), static_cast<uint32_t>(reason.size()));
    error->SetDate(date.data(), static_cast<uint32_t>(date.size()));
    error->SetCode(kCauseUnableToSend);
    error->SetLayer(kLayerApplication);
    write(error, &count);
    error->Release();
  }
  scratch->Release();
  return count;
}

}  // namespace

int FinishTextsLeftUnanswered(XHistory::Service* store, const std::u16string& date) {
  return WithError(store, XHistory::kTypeMessage, kTextLeftUnansweredReason, date,
                   [store](XHistory::Error* error, int32_t* count) {
                     store->RewriteEvents(XHistory::kTypeMessage, static_cast<int32_t>(kMessageEventAwaiting),
                                          static_cast<int32_t>(kMessageEventResult), error, count);
                   });
}

int EndCallsLeftInTalk(XHistory::Service* store, const std::u16string& date) {
  return WithError(store, XHistory::kTypeCall, kCallLeftInTalkReason, date,
                   [store](XHistory::Error* error, int32_t* count) {
                     store->EndRowsLeftOpen(XHistory::kTypeCall, kCallEventProgress, kCallProgressEstablished,
                                            kCallEventTerminated, error, count);
                   });
}
