// The shape shared by a contact's address, avatar and group lists: an item is an API object
// over one store cursor (it keeps the cursor, and through it the store record, alive), and a
// list counts, fetches and adds the items of its contact's store record straight through the
// store, keeping no copy. Nothing reaches the database before the contact is saved.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/RefCount.h"
#include "app/framework/StoreValues.h"
#include "xservice/contact/XContact.h"

class CContact;
XContact::Contact* GetContactStoreRecord(CContact* contact);

// One item: Cursor is the store's cursor interface (XContact::Address, Avatar or Group).
template <class Cursor>
class TContactItem : public TRefCount, public CAPIObject, public CPhoneAwareClass {
 public:
  TContactItem(CAPIClass* apiClass, CPhone* phone, Cursor* cursor)
      : CAPIObject(apiClass), CPhoneAwareClass(phone), cursor_(cursor) {
    if (cursor_) cursor_->AddRef();
  }
  ~TContactItem() override {
    if (cursor_) cursor_->Release();
  }
  Cursor* GetCursor() const { return cursor_; }

  // "remove": marks the record deleted (0), 1 when the store refuses.
  void APIRemove(TAPIMethodContext& context) { context.result = CVariant(cursor_ && cursor_->Remove() == 0 ? 0 : 1); }

 private:
  Cursor* cursor_;  // one store reference
};

// A text or number field of the cursor as an accessor of the item class C.
template <class C, class Cursor>
IAccessorBase* ItemText(XError (Cursor::*get)(XCommon::XString*), XError (Cursor::*set)(XCommon::XString)) {
  return new CAccessorCustom<C>(
      [get](C& item, TAPIGetterContext& ctx) {
        XCommon::XString text{};
        ctx.result =
            CVariant(item.GetCursor() && (item.GetCursor()->*get)(&text) == 0 ? FromXString(text) : std::u16string());
        return true;
      },
      [set](C& item, TAPISetterContext& ctx) {
        if (item.GetCursor()) (item.GetCursor()->*set)(ToXString(ctx.value.GetText()));
        return true;
      });
}

template <class C, class Cursor>
IAccessorBase* ItemNumber(XError (Cursor::*get)(int32_t*), XError (Cursor::*set)(int32_t)) {
  return TakingIntegers<int32_t>(new CAccessorCustom<C>(
      [get](C& item, TAPIGetterContext& ctx) {
        int32_t value = 0;
        if (item.GetCursor()) (item.GetCursor()->*get)(&value);
        ctx.result = CVariant(static_cast<int>(value));
        return true;
      },
      [set](C& item, TAPISetterContext& ctx) {
        if (item.GetCursor()) (item.GetCursor()->*set)(static_cast<int32_t>(ctx.value.GetLong()));
        return true;
      }));
}

// The list of one kind of item of a contact. Item is the item class (made from the phone and
// a cursor); first and add are the store record's operations for that kind.
template <class Item, class Cursor, XError (XContact::Contact::*First)(Cursor**),
          XError (XContact::Contact::*Add)(Cursor**)>
class TContactItems : public CPhoneAwareClass, public CAPIObject {
 public:
  TContactItems(CAPIClass* apiClass, CPhone* phone, CContact* contact)
      : CPhoneAwareClass(phone), CAPIObject(apiClass), contact_(contact) {}

  // The items not marked deleted, counted from the store.
  int32_t Count() const {
    Cursor* cursor = FirstCursor();
    if (!cursor) return 0;
    int32_t count = 1;
    while (cursor->Next() == 0) ++count;
    cursor->Release();
    return count;
  }
  // The index-th item (a negative index walks off the end); null when there is none.
  TRefCountPtr<Item> ItemAt(int64_t index) const {
    Cursor* cursor = FirstCursor();
    for (int64_t i = 0; cursor && (index < 0 || i < index); ++i) {
      Cursor* next = nullptr;
      if (cursor->GetNext(&next) != 0) next = nullptr;
      cursor->Release();
      cursor = next;
    }
    if (!cursor) return {};
    TRefCountPtr<Item> item = MakeCounted<Item>(GetPhone(), cursor);
    cursor->Release();
    return item;
  }
  // A new empty record of the contact; null when the store takes none.
  TRefCountPtr<Item> Create() {
    XContact::Contact* record = GetContactStoreRecord(contact_);
    Cursor* cursor = nullptr;
    if (!record || (record->*Add)(&cursor) != 0 || !cursor) {
      if (cursor) cursor->Release();
      return {};
    }
    TRefCountPtr<Item> item = MakeCounted<Item>(GetPhone(), cursor);
    cursor->Release();
    return item;
  }

  void APIItemAt(TAPIMethodContext& context) {
    if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
    const TRefCountPtr<Item> item = ItemAt(context.arguments[0].GetLong());
    Answer(context, 1, item ? 0 : kNoItem, item.Get());
  }
  void APIAdd(TAPIMethodContext& context) {
    if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
    const TRefCountPtr<Item> item = Create();
    Answer(context, 0, item ? 0 : 1, item.Get());
  }

 protected:
  static constexpr int kNoItem = 12;  // "itemAt" beyond the list

  Cursor* FirstCursor() const {
    XContact::Contact* record = GetContactStoreRecord(contact_);
    Cursor* cursor = nullptr;
    if (!record || (record->*First)(&cursor) != 0) {
      if (cursor) cursor->Release();
      return nullptr;
    }
    return cursor;
  }
  // The callback (argument slot) with (code, the item or an empty value), and code as result.
  static void Answer(TAPIMethodContext& context, size_t slot, int code, Item* item, int result = -1) {
    CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[slot],
                                                       {CVariant(code), item ? CVariant(item) : CVariant()});
    context.result = CVariant(result < 0 ? code : result);
  }

  CContact* contact_;  // the owner, not counted
};
