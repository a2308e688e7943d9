// The objects over one history row, one event and one error. A row object holds the shared
// row record, its own current event and that event's error; Save writes what is modified
// in one transaction (queued for the store's worker inside a step), Delete removes the row
// with its events. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryData.h"
#include "xservice/history/XHistory.h"

namespace XHistoryImp {

class Service;
using XCommon::XString;

class History : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::History, XHistory::Contact> {
 public:
  // Takes references on the records given (detail and error may be null).
  // groupMode: the grouping of the search that made the object (1 event, 2 contact,
  // 3 account), 0 for every other object.
  History(Service* service, XHistoryData::History* row, XHistoryData::Detail* detail, XHistoryData::Error* error,
          int32_t groupMode = 0);
  ~History() override;

  XError Save() override;
  XError Delete() override;
  XError CreateSubEvent(XHistory::History** rpHistory) override;
  XError GetID(XString* id) override;
  XError GetType(int32_t* type) override;
  XError GetSubEvent(int32_t* event) override;
  XError GetSubEventInteger(int32_t* value) override;
  XError HasSubEventError(int32_t* flag) override;
  XError GetGroupCount(int32_t* count) override;
  XError GetGroupMode(int32_t* mode) override;
  XError SetDate(const char16_t* text, uint32_t length) override;
  XError GetDate(XString* text) override;
  XError SetStatus(int32_t status) override;
  XError GetStatus(int32_t* status) override;
  XError SetUserData(void* data) override;
  XError GetUserData(void** data) override;
  XError QueryCall(XHistory::Call** rpCall) override;
  XError QueryMessage(XHistory::Message** rpMessage) override;
  XError QueryAccount(XHistory::Account** rpAccount) override;
  XError QueryConference(XHistory::Conference** rpConference) override;
  XError QueryApplication(XHistory::Application** rpApplication) override;
  XError QueryFileTransfer(XHistory::FileTransfer** rpFileTransfer) override;
  XError GetError(XHistory::Error** rpError) override;
  XError GetDetail(XHistory::Detail** rpDetail) override;
  XError QueryContact(XHistory::Contact** rpContact) override;

  XError SetPhone(const char16_t* text, uint32_t length) override;
  XError GetPhone(XString* text) override;
  XError SetNormal(const char16_t* text, uint32_t length) override;
  XError GetNormal(XString* text) override;
  XError SetAccount(const char16_t* text, uint32_t length) override;
  XError GetAccount(XString* text) override;
  XError SetContact(const char16_t* text, uint32_t length) override;
  XError GetContact(XString* text) override;
  XError SetProvider(const char16_t* text, uint32_t length) override;
  XError GetProvider(XString* text) override;

  XHistoryData::History* Row() const { return row_; }
  // The current event's code and the low 32 bits of its Integer; 0 and 0 without one.
  void CurrentEvent(int32_t* event, int32_t* integer) const;
  void SetGroupCount(int32_t count) { groupCount_ = count; }

 private:
  // The IDs one save gives its records, applied to them once it is stored or queued.
  struct Written {
    int32_t rowId = 0, errorId = 0, detailId = 0;
    bool row = false, error = false, detail = false;
  };
  bool WriteAll(Written* w);
  XError SetRowText(std::u16string XHistoryData::History::*field, const char16_t* text, uint32_t length);
  // 0 when the row is of the type and the out-parameter empty.
  XError TypedQuery(int32_t type, bool outEmpty);

  XHistoryData::History* row_;    // counted; shared with every object of the row
  std::u16string idText_;         // the row ID in decimal, "0" before the first save
  Service* service_;              // internally counted: a row let go after its service still asks for a sweep
  XHistoryData::Detail* detail_;  // counted; the current event, or null
  XHistoryData::Error* error_;    // counted; the current event's error, or null
  int32_t groupCount_ = -1;
  int32_t groupMode_;
};

class Detail : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Detail> {
 public:
  explicit Detail(XHistoryData::Detail* record);
  ~Detail() override;
  XError SetEvent(int32_t code) override;
  XError GetEvent(int32_t* code) override;
  XError SetDate(const char16_t* text, uint32_t length) override;
  XError GetDate(XString* text) override;
  XError SetInteger(int64_t value) override;
  XError GetInteger(int64_t* value) override;
  XError SetMapped(const char16_t* text, uint32_t length) override;
  XError GetMapped(XString* text) override;
  XError SetString(const char16_t* text, uint32_t length) override;
  XError GetString(XString* text) override;

 private:
  XHistoryData::Detail* record_;  // counted
};

class Error : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Error> {
 public:
  explicit Error(XHistoryData::Error* record);
  ~Error() override;
  XError SetDate(const char16_t* text, uint32_t length) override;
  XError GetDate(XString* text) override;
  XError SetText(const char16_t* text, uint32_t length) override;
  XError GetText(XString* text) override;
  XError SetCode(int32_t value) override;
  XError GetCode(int32_t* value) override;
  XError SetLayer(int32_t value) override;
  XError GetLayer(int32_t* value) override;
  XError SetProtocol(int32_t value) override;
  XError GetProtocol(int32_t* value) override;
  XError SetLayerCode(int32_t value) override;
  XError GetLayerCode(int32_t* value) override;

 private:
  XHistoryData::Error* record_;  // counted
};

}  // namespace XHistoryImp
