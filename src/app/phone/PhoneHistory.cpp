// The phone's part in the history lists: the notification that a row's contact changed.
#include "app/history/objects/HistoryDetail.h"
#include "app/phone/Phone.h"

CHistoryDetail* CPhone::NotifyHistoryUpdatedCommon(CHistoryDetail* detail) {
  FireHistoryUpdatedCommon(detail);
  return detail;
}
