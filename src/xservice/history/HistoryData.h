// The records behind the history store's objects: one row, one event, one error. A row
// record is shared by every object that shows the row (the service's live-row cache keeps
// one per row ID); its setters mark it modified and Save writes what is modified.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "xservice/common/RefCount.h"
#include "xservice/query/StoredRecord.h"

namespace XHistoryImp {
class Service;
}

namespace XHistoryData {

class Detail;

class History : public XCommonImp::TRefCount<XCommonImp::CRefCount>, public XDataBaseX::Object {
 public:
  explicit History(int32_t type) : type(type) {}
  // Takes the fields the typed record shows from one of its events; the plain record takes
  // nothing (-6).
  virtual XError ApplyDetail(XHistoryImp::Service*, Detail*) { return -6; }

  std::u16string date;
  const int32_t type;
  int32_t status = 0;
  std::u16string phone, normal, account, contact, provider;
  // Once written, one of the five texts above was changed: the next save removes the lookup
  // row of the text it named before when no other row names it.
  bool lookupsChanged = false;
  void* userData = nullptr;  // the application's; never stored
  // In the service's live-row cache; written under its lock, read by a row object letting
  // the record go to tell whether the cache may now hold the last reference.
  std::atomic<bool> cached{false};
};

class Detail : public XCommonImp::TRefCount<XCommonImp::CRefCount>, public XDataBaseX::Object {
 public:
  // Every stored value but the ID.
  void CopyValues(const Detail& from) {
    history = from.history;
    event = from.event;
    date = from.date;
    mapped = from.mapped;
    string = from.string;
    integer = from.integer;
    error = from.error;
  }
  int32_t history = 0;
  int32_t event = 0;
  std::u16string date;
  std::u16string mapped;
  std::u16string string;
  int64_t integer = 0;
  int32_t error = 0;
};

class Error : public XCommonImp::TRefCount<XCommonImp::CRefCount>, public XDataBaseX::Object {
 public:
  std::u16string date, text;
  int32_t code = 0, layer = 0, protocol = 0, layerCode = 0;
};

}  // namespace XHistoryData
