// Records read from a store: each carries its row ID (0 until stored) and two flags that
// tell the store what to write back (modified: differs from its row; deleted: the row is to
// be removed). Records of one kind that belong to one contact form a singly linked list.
#pragma once

#include <cstdint>

#include "xservice/common/RefCount.h"

class XSQL {};

class XDataBaseX : public XSQL {
 public:
  class Object;
  static bool IsModified(const Object& record);
  static bool IsDeleted(const Object& record);
  static void SetModified(Object& record);
  static void SetDeleted(Object& record);
  static void ClearModified(Object& record);  // after the row was written
};

class XDataBaseX::Object : public XDataBaseX {
 public:
  int32_t id = 0;     // row ID, 0 while not stored
  uint8_t flags = 0;  // bit 0 modified, bit 1 deleted
};

inline bool XDataBaseX::IsModified(const Object& record) { return record.flags & 1; }
inline bool XDataBaseX::IsDeleted(const Object& record) { return record.flags & 2; }
inline void XDataBaseX::SetModified(Object& record) { record.flags |= 1; }
inline void XDataBaseX::SetDeleted(Object& record) { record.flags |= 2; }
inline void XDataBaseX::ClearModified(Object& record) { record.flags &= static_cast<uint8_t>(~1u); }

// Marks T as a record stored in a table.
template <class T>
class TDataBase : public XDataBaseX {};

// A reference-counted record with the next record of its kind; the list's head owns the
// rest of it: destroying a record releases its next.
template <class T, class Record>
class TRefCountLink : public XCommonImp::TRefCount<XCommonImp::CRefCount, Record> {
 public:
  ~TRefCountLink() override {
    if (next) next->Release();
  }
  T* next = nullptr;
};
