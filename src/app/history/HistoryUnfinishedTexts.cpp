// The texts an earlier run left awaiting their answer; see HistoryUnfinishedTexts.h.
#include "app/history/HistoryUnfinishedTexts.h"

#include <string>

#include "app/history/MessageEvents.h"
#include "xservice/history/XHistory.h"

namespace {

// The error record's values as CTextMessage writes a failure of its own (cause 127, unable
// to send, of the application's layer), here without the application's error objects: this
// runs beside the application thread.
constexpr int32_t kCauseUnableToSend = 127;
constexpr int32_t kLayerApplication = 16;

}  // namespace

int FinishTextsLeftUnanswered(XHistory::Service* store, const std::u16string& date) {
  if (!store) return 0;
  // A row never saved, only to hand the store an error record's values.
  XHistory::History* scratch = nullptr;
  if (store->CreateHistory(XHistory::kTypeMessage, &scratch) != 0 || !scratch) return 0;
  XHistory::Error* error = nullptr;
  int32_t count = 0;
  if (scratch->GetError(&error) == 0 && error) {
    const std::u16string text = kTextLeftUnansweredReason;
    error->SetText(text.data(), static_cast<uint32_t>(text.size()));
    error->SetDate(date.data(), static_cast<uint32_t>(date.size()));
    error->SetCode(kCauseUnableToSend);
    error->SetLayer(kLayerApplication);
    store->RewriteEvents(XHistory::kTypeMessage, static_cast<int32_t>(kMessageEventAwaiting),
                         static_cast<int32_t>(kMessageEventResult), error, &count);
    error->Release();
  }
  scratch->Release();
  return count;
}
