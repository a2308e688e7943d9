// CHistoryHandler: a counted stand-in that the history lists hand to the store and to their
// result lists instead of themselves, passing every report on to the list. Neither the
// store nor a result list then keeps the list alive. Application thread only.
#pragma once

#include "app/framework/RefCount.h"
#include "app/history/HistoryHandlerHelper.h"

class CHistoryHandler : public XRefCountHistoryHandlerHelper, public CPhoneAwareClass {
 public:
  // target is not counted; null takes every report and does nothing.
  CHistoryHandler(CPhone* phone, XHistory::Handler* target) : CPhoneAwareClass(phone), target_(target) {}

  // The list going: a report still on its way to this bridge (a search queued before)
  // would otherwise reach freed memory.
  void ClearTarget() { target_ = nullptr; }

  void OnSearchStarted(XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnSearchStarted(s, f);
  }
  void OnSearchCompleted(XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnSearchCompleted(s, f);
  }
  void OnSearchCanceled(XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnSearchCanceled(s, f);
  }
  void OnHistoryAdded(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnHistoryAdded(r, s, f);
  }
  void OnHistoryAddedDetail(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnHistoryAddedDetail(r, s, f);
  }
  void OnHistoryUpdated(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnHistoryUpdated(r, s, f);
  }
  void OnHistoryReleased(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnHistoryReleased(r, s, f);
  }
  void OnHistoryDeleted(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    if (target_) target_->OnHistoryDeleted(r, s, f);
  }

 private:
  XHistory::Handler* target_;  // not counted
};
