// The objects over one history row, one event and one error. A row object holds the shared
// row record, its own current event and that event's error; Save writes what is modified
// in one transaction, Delete removes the row with its events. Application thread only.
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
  History(Service* service, XHistoryData::History* row, XHistoryData::Detail* detail, XHistoryData::Error* error);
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
  void SetGroupCount(int32_t count) { groupCount_ = count; }

 private:
  XError SetRowText(std::u16string XHistoryData::History::*field, const char16_t* text, uint32_t length);
  // The typed views come with their records; until then a matching type is not supported.
  XError TypedQuery(int32_t type, bool outEmpty);

  XHistoryData::History* row_;    // counted; shared with every object of the row
  std::u16string idText_;         // the row ID in decimal, "0" before the first save
  Service* service_;              // not counted: the owner keeps the service alive
  XHistoryData::Detail* detail_;  // counted; the current event, or null
  XHistoryData::Error* error_;    // counted; the current event's error, or null
  int32_t groupCount_ = -1;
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
