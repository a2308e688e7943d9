// The API classes of the contact list view and of its selected-contacts list. Application
// thread.
#include <memory>

#include "app/contacts/Contact.h"
#include "app/contacts/Contacts.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"
#include "xservice/contact/Manager.h"

namespace {

// Result codes shared by the methods of both classes. kNotDone means the view could not do the
// work, as when its manager is missing; kIndexOutOfRange means an itemAt index named no entry.
enum : int { kDone = 0, kNotDone = 1, kIndexOutOfRange = 12 };

// The code goes out twice, as the callback's first argument and as the method's own result. The
// callback runs before the result is set, so the script sees the contact before its call returns.
// Without a contact the second argument is an empty value.
void Answer(TAPIMethodContext& ctx, const CVariant& callback, int code, CContact* contact) {
  CAPIProviderManager::GetInstance().ExecuteCallback(ctx.provider, callback,
                                                     {CVariant(code), contact ? CVariant(contact) : CVariant()});
  ctx.result = CVariant(code);
}

// "favourites only" is a flag: past 0 and 1 a number is no answer to it.
constexpr CIntegerRange kFavouritesRange{0, 1};

}  // namespace

CAPIClass* GetContactsBasicClass(uint64_t typeKey) {
  using B = CContactsBasic;
  // Built on the first call and kept for the program's life: a later call gets the same descriptor
  // and its typeKey is not looked at. The caller receives a plain pointer and must not delete it.
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<B>([](B& b) { return CVariant::FromSize(b.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<B>([](B& b, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
                   const uint64_t index = ctx.arguments[0].GetNumber();
                   // The bound is tested before GetAt runs. With three contacts selected, index 2
                   // is fetched while index 3 gives null and is answered with 12; an empty list
                   // answers 12 to every index.
                   CContact* contact = index < b.GetCount() ? b.GetAt(static_cast<size_t>(index)) : nullptr;
                   Answer(ctx, ctx.arguments[1], contact ? kDone : kIndexOutOfRange, contact);
                 }), {IndexAt(0)});
    AddCommonMethods<B>(c.get());
    return c;
  }();
  return descriptor.get();
}

CAPIClass* GetContactsClass(uint64_t typeKey) {
  using V = CContacts;
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    // A custom accessor, because this read can fail: without a manager, or when GetCount returns
    // non-zero, the getter reports false with 1 as its result instead of a count.
    c->AddProperty(u"count", new CAccessorCustom<V>(
                                 [](V& v, TAPIGetterContext& ctx) {
                                   int32_t count = 0;
                                   if (!v.GetManager() || v.GetManager()->GetCount(&count) != 0) {
                                     ctx.result = CVariant(1);
                                     return false;
                                   }
                                   ctx.result = CVariant::FromSize(static_cast<uint64_t>(count));
                                   return true;
                                 },
                                 nullptr));
    c->AddProperty(u"currentFilter", NewReadOnlyAccessor<V>([](V& v) { return CVariant(v.GetCurrentFilter()); }));
    c->AddProperty(u"currentFlags", NewReadOnlyAccessor<V>([](V& v) { return CVariant(v.GetCurrentFlags()); }));
    c->AddProperty(u"currentSortMode",
                   NewReadOnlyAccessor<V>([](V& v) { return CVariant(static_cast<int>(v.GetCurrentSortMode())); }));
    c->AddProperty(u"enableCallbackMode", new CAccessorBasic<V, bool>(&V::callbackMode));
    // The list is a member of the view, so the handle names an object that ends with the view, and
    // no copy of the selection is made.
    c->AddProperty(u"selectedContacts",
                   NewReadOnlyAccessor<V>([](V& v) { return CVariant::ScriptHandle(v.GetSelected().GetIdentity()); }));
    c->AddMethod(u"itemAt", new CMethod<V>([](V& v, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
                   const CVariant callback = ctx.arguments[1];
                   int32_t count = 0;
                   if (!v.GetManager() || v.GetManager()->GetCount(&count) != 0) {
                     Answer(ctx, callback, kNotDone, nullptr);
                     return;
                   }
                   // Past 32 bits the index is out of range, not its low bits.
                   const uint64_t index = ctx.arguments[0].GetNumber();
                   // The sign is tested first: a count of -1 cast to uint64_t would be the largest
                   // value and let nearly any index through.
                   if (count < 0 || index >= static_cast<uint64_t>(count)) {
                     Answer(ctx, callback, kIndexOutOfRange, nullptr);
                     return;
                   }
                   // Held by a counted pointer until Answer returns, since the contact may have
                   // been made just for this call. Passing the index as uint32_t loses nothing: it
                   // is below an int32_t count.
                   const TRefCountPtr<CContact> contact = v.GetContactAt(index);
                   // The index was within the count, so a null contact here is kNotDone rather
                   // than out of range.
                   Answer(ctx, callback, contact ? kDone : kNotDone, contact.Get());
                 }), {IndexAt(0)});
    c->AddMethod(
        u"filter", new CMethod<V>([](V& v, TAPIMethodContext& ctx) {
          uint32_t kinds = 0;
          // The order matters: the argument count and types are checked before IntegerArgument
          // reads argument 1 into kinds. If either refuses, the filter stays as it was.
          if (!ctx.CheckArgumentsOrFail(4, {CVariant::STRING, CVariant::LONG, CVariant::LONG, CVariant::BOOLEAN}) ||
              !ctx.IntegerArgument(1, kinds))
            return;
          const bool started = v.Filter(ctx.arguments[0].GetText(), kinds,
                                        ctx.arguments[2].GetNumber() != 0, ctx.arguments[3].GetNumber() != 0);
          ctx.result = CVariant(started ? kDone : kNotDone);
        }), {IntegerAt<uint32_t>(1), {2, kFavouritesRange}});
    c->AddMethod(
        u"selectContact", new CMethod<V>([](V& v, TAPIMethodContext& ctx) {
          if (!ctx.CheckArgumentsOrFail(2, {CVariant::SCRIPTOBJECT, CVariant::BOOLEAN})) return;
          // The script object arrives as an identity number. One that is no longer live, or that
          // belongs to another class, ends as null here and is refused as a wrong argument.
          auto* contact =
              dynamic_cast<CContact*>(CAPIProviderManager::GetInstance().FindLiveObject(ctx.arguments[0].GetNumber()));
          if (!contact) {
            ctx.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
            return;
          }
          ctx.result = CVariant(v.SelectContact(contact, ctx.arguments[1].GetNumber() != 0) ? kDone : kNotDone);
        }));
    c->AddMethod(u"selectAllContacts", new CMethod<V>([](V& v, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
                   v.SelectAllContacts(ctx.arguments[0].GetNumber() != 0);
                   ctx.result = CVariant(static_cast<int>(kDone));
                 }));
    AddCommonMethods<V>(c.get());
    return c;
  }();
  return descriptor.get();
}
