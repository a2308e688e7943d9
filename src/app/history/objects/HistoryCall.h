// CHistoryCall: the call part of one stored call row, as the user interface reads it: who
// started and ended the call, whether it was established and carried video, its duration and
// termination error, the peer, and its codec lists, transfers and recordings. Made by the
// row's detail item on the first read of "callSummary". Application thread.
#pragma once

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/history/objects/HistoryCallLists.h"
#include "xservice/history/XHistory.h"

class CHistoryCall : public TRefCount, public CAPIObject {
 public:
  explicit CHistoryCall(XHistory::Call* call);

  XHistory::Call* View() const { return call_.Get(); }
  CDetailedError& Error() { return *terminationError_; }
  CHistoryCallStringVector& LocalAudioCodecs() { return *localAudioCodecs_; }
  CHistoryCallStringVector& RemoteAudioCodecs() { return *remoteAudioCodecs_; }
  CHistoryCallStringVector& LocalVideoCodecs() { return *localVideoCodecs_; }
  CHistoryCallStringVector& RemoteVideoCodecs() { return *remoteVideoCodecs_; }
  CHistoryCallTransferVisitor& LocalTransfers() { return *localTransfers_; }
  CHistoryCallTransferVisitor& RemoteTransfers() { return *remoteTransfers_; }
  CHistoryCallRecordingsVisitor& Recordings() { return *recordings_; }

 private:
  THistoryView<XHistory::Call> call_;
  TRefCountPtr<CDetailedError> terminationError_;  // the same object at every read
  // Counted, each with its own reference on the call view: a list the user interface keeps
  // outlives this item.
  TRefCountPtr<CHistoryCallStringVector> localAudioCodecs_;
  TRefCountPtr<CHistoryCallStringVector> remoteAudioCodecs_;
  TRefCountPtr<CHistoryCallStringVector> localVideoCodecs_;
  TRefCountPtr<CHistoryCallStringVector> remoteVideoCodecs_;
  TRefCountPtr<CHistoryCallTransferVisitor> localTransfers_;
  TRefCountPtr<CHistoryCallTransferVisitor> remoteTransfers_;
  TRefCountPtr<CHistoryCallRecordingsVisitor> recordings_;
};

CAPIClass* GetHistoryCallClass(uint64_t typeKey);
