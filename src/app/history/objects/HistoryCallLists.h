// The lists of one stored call that its call item hands out: the four codec lists, the two
// transfer walkers and the recordings with their entries. Each is a counted API object of
// its own that holds its own reference on the store's call view, so a list the user
// interface keeps goes on reading the call after the call item is gone. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "xservice/history/XHistory.h"

// A counted reference to one store view.
template <class T>
class THistoryView {
 public:
  explicit THistoryView(T* view) : view_(view) {
    if (view_) view_->AddRef();
  }
  ~THistoryView() {
    if (view_) view_->Release();
  }
  THistoryView(const THistoryView&) = delete;
  THistoryView& operator=(const THistoryView&) = delete;
  T* Get() const { return view_; }
  T* operator->() const { return view_; }
  explicit operator bool() const { return view_ != nullptr; }

 private:
  T* view_;
};

// The texts of one kind of codec of the call, by index.
class CHistoryCallStringVector : public TRefCount, public CAPIObject {
 public:
  using CountGetter = XError (XHistory::Call::*)(uint32_t*);
  using ItemGetter = XError (XHistory::Call::*)(uint32_t, XCommon::XString*);
  CHistoryCallStringVector(XHistory::Call* call, ItemGetter item, CountGetter count);

  uint32_t GetCount() const;
  void APIItemAt(TAPIMethodContext& context);

 private:
  THistoryView<XHistory::Call> call_;
  ItemGetter item_;
  CountGetter count_;
};

// The finished transfers of one side of the call (local: this side transferred; remote:
// the peer asked), in the order they finished.
class CHistoryCallTransferVisitor : public TRefCount, public CAPIObject {
 public:
  CHistoryCallTransferVisitor(XHistory::Call* call, bool local);

  uint32_t GetCount() const;
  void APIVisit(TAPIMethodContext& context);

 private:
  THistoryView<XHistory::Call> call_;
  bool local_;
};

// One recording of the call: its file and its dates, and the state of its upload.
class CHistoryCallRecordings : public TRefCount, public CAPIObject {
 public:
  explicit CHistoryCallRecordings(XHistory::Recording* recording);
  XHistory::Recording* GetRecording() const { return recording_.Get(); }

 private:
  THistoryView<XHistory::Recording> recording_;
};

// The recordings of the call, in the store's order (by file, case-insensitive, ascending).
class CHistoryCallRecordingsVisitor : public TRefCount, public CAPIObject {
 public:
  explicit CHistoryCallRecordingsVisitor(XHistory::Call* call);

  uint32_t GetCount() const;
  void APIItemAt(TAPIMethodContext& context);

 private:
  THistoryView<XHistory::Call> call_;
};

CAPIClass* GetHistoryCallStringVectorClass(uint64_t typeKey);
CAPIClass* GetHistoryCallTransferVisitorClass(uint64_t typeKey);
CAPIClass* GetHistoryCallRecordingsClass(uint64_t typeKey);
CAPIClass* GetHistoryCallRecordingsVisitorClass(uint64_t typeKey);
