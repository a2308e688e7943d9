// The API class of a contact: the store record's name and information parts read live, the
// editable fields written as pending edits, the lists, the aggregate states and the apply,
// remove and history methods. Application thread only.
#include <memory>

#include "app/contacts/Contact.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "xservice/contact/XContact.h"

namespace {

using Item16 = CContactPendingEdits::Item<std::u16string>;
using Item32 = CContactPendingEdits::Item<int32_t>;

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and 4294967298 becomes 2.
// The step through the unsigned type makes the cut a plain modulo 2^32.
int32_t Low32(const CVariant& value) { return static_cast<int32_t>(static_cast<uint32_t>(value.GetNumber())); }

// A field of the name or information part: its value, or the empty text when the record
// has no such part.
template <class Part, class T>
CVariant ReadPart(XContact::Contact* record, XError (XContact::Contact::*getPart)(Part**), XError (Part::*get)(T*)) {
  // Starts as null so that the check below also catches a getter that reports success but hands
  // over no part.
  Part* part = nullptr;
  // The empty text stands for a missing part whatever T is, so a number or boolean field then
  // reads as text, not as 0 or false.
  if (!record || (record->*getPart)(&part) != 0 || !part) return CVariant(u"");
  // The getter's error code is not looked at: if it fails without writing, the caller gets this
  // initial value.
  T value{};
  (part->*get)(&value);
  // Gives back the reference that getPart handed over; the early return above has no part to
  // release.
  part->Release();
  if constexpr (std::is_same_v<T, XContact::XString>) {
    // A null pointer must not reach the string constructor, so the empty literal takes its place.
    // Passing the length keeps text that follows an embedded zero character.
    return CVariant(std::u16string(value.data ? value.data : u"", value.length));
  } else if constexpr (std::is_same_v<T, bool>) {
    // Booleans have their own branch because the cast to int below would turn them into numbers.
    return CVariant::FromBool(value);
  } else {
    // Takes the remaining field types, enumerations included, as a plain int.
    return CVariant(static_cast<int>(value));
  }
}

// Builds the accessor of an editable text field. Its two sides use different places: the getter
// reads the store record and the setter fills a pending edit, so a value just set is not what the
// next get returns while the edit is still waiting. The type of the last argument selects between
// this overload and the integer one.
template <class Part, class T>
IAccessorBase* Pending(XError (XContact::Contact::*getPart)(Part**), XError (Part::*get)(T*),
                       CContactPendingEdits::Item<std::u16string> CContactPendingEdits::*item) {
  return new CAccessorCustom<CContact>(
      [getPart, get](CContact& c, TAPIGetterContext& ctx) {
        // Without a record the result is the empty text and the get still succeeds.
        ctx.result = ReadPart(c.GetStoreContact(), getPart, get);
        return true;
      },
      [item](CContact& c, TAPISetterContext& ctx) {
        (c.GetPendingEdits().*item).Set(ctx.value.GetText());
        return true;
      });
}

// The integer twin of the overload above. T is deduced from the store getter alone, so a getter
// that yields an enumeration can be paired with an int32_t edit.
template <class Part, class T>
IAccessorBase* Pending(XError (XContact::Contact::*getPart)(Part**), XError (Part::*get)(T*),
                       CContactPendingEdits::Item<int32_t> CContactPendingEdits::*item) {
  return TakingIntegers<int32_t>(new CAccessorCustom<CContact>(
      [getPart, get](CContact& c, TAPIGetterContext& ctx) {
        // The same read as for text: a missing part gives the empty text here too, so a client
        // must not count on a number.
        ctx.result = ReadPart(c.GetStoreContact(), getPart, get);
        return true;
      },
      [item](CContact& c, TAPISetterContext& ctx) {
        (c.GetPendingEdits().*item).Set(Low32(ctx.value));
        return true;
      }));
}

// Takes a plain function pointer, so the lambdas handed in may not capture. The returned pointer
// is used unchecked and must not be null; the callers below pass the address of a reference.
IAccessorBase* List(CAPIObject* (*list)(CContact&)) {
  // The list lives as long as its contact: the value holds no reference.
  return NewReadOnlyAccessor<CContact>([list](CContact& c) { return CVariant::ScriptHandle(list(c)->GetIdentity()); });
}

// Registers a method whose body is a captureless lambda. The integers list names the arguments
// that are to be integers, by position, and stays empty for methods that take none.
void Method(CAPIClass* c, const char16_t* name, void (*body)(CContact&, TAPIMethodContext&),
            std::vector<CIntegerArgument> integers = {}) {
  c->AddMethod(name, new CMethod<CContact>(body), std::move(integers));
}

// Turns success into the 0 that clients expect and failure into 1.
int Code(bool ok) { return ok ? 0 : 1; }

}  // namespace

// The descriptor is built on the first call and shared by all contacts. The type key counts only
// in that call: a later one with another key gets the same object. The static pointer keeps
// ownership, so callers must not delete the result.
CAPIClass* GetContactClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    using C = XContact::Contact;
    using N = XContact::Name;
    using I = XContact::Info;
    using P = CContactPendingEdits;
    auto c = std::make_unique<CAPIClass>(typeKey);
    // The service's prefix is joined to the key before the hex conversion, so the client sees one
    // hex string that covers both.
    c->AddProperty(u"ident", NewReadOnlyAccessor<CContact>(
                                 [](CContact& x) { return CVariant(U16ToHex(x.PrefixWithServiceIdent(x.GetKey()))); }));
    // Comes from the contact's own GetDisplayName and cannot be set; "nameDisplay" below is the
    // record's field and can.
    c->AddProperty(u"name", NewReadOnlyAccessor<CContact>([](CContact& x) { return CVariant(x.GetDisplayName()); }));
    c->AddProperty(u"nameDisplay", Pending(&C::GetName, &N::GetDisplay, &P::nameDisplay));
    c->AddProperty(u"nameFirst", Pending(&C::GetName, &N::GetFirst, &P::nameFirst));
    c->AddProperty(u"nameLast", Pending(&C::GetName, &N::GetLast, &P::nameLast));
    c->AddProperty(u"nameMiddle", Pending(&C::GetName, &N::GetMiddle, &P::nameMiddle));
    c->AddProperty(u"nameTitle", Pending(&C::GetName, &N::GetTitle, &P::nameTitle));
    // From here to "profession" the fields sit in the information part, so a record may have its
    // names and still read as empty here.
    c->AddProperty(u"gender", Pending(&C::GetInfo, &I::GetGender, &P::gender));
    c->AddProperty(u"company", Pending(&C::GetInfo, &I::GetCompany, &P::company));
    c->AddProperty(u"position", Pending(&C::GetInfo, &I::GetPosition, &P::position));
    c->AddProperty(u"profession", Pending(&C::GetInfo, &I::GetProfession, &P::profession));
    // The explicit return type is needed in these four: without it each lambda would return a
    // pointer to its own list class and would not convert to the function pointer List takes.
    c->AddProperty(u"phones", List([](CContact& x) -> CAPIObject* { return &x.GetPhones(); }));
    c->AddProperty(u"groups", List([](CContact& x) -> CAPIObject* { return &x.GetGroups(); }));
    c->AddProperty(u"addresses", List([](CContact& x) -> CAPIObject* { return &x.GetAddresses(); }));
    c->AddProperty(u"avatars", List([](CContact& x) -> CAPIObject* { return &x.GetAvatars(); }));
    c->AddProperty(u"contactService", new CAccessorCustom<CContact>(
                                          [](CContact& x, TAPIGetterContext& ctx) {
                                            // A contact of the phone has no service: the
                                            // value stays empty and the get succeeds.
                                            if (CContactService* service = x.GetService())
                                              ctx.result = CVariant(service);
                                            return true;
                                          },
                                          nullptr));
    // With the feature off for the contact's phone the value is 0 and the contact's state is not
    // asked for.
    c->AddProperty(u"remoteCallsState", NewReadOnlyAccessor<CContact>([](CContact& x) {
                     return CVariant(IsPhoneFeatureEnabled(x.GetPhone(), u"blf") ? x.GetRemoteCallsState() : 0);
                   }));
    c->AddProperty(u"state", NewReadOnlyAccessor<CContact>([](CContact& x) {
                     return CVariant(IsPhoneFeatureEnabled(x.GetPhone(), u"presence") ? x.GetPresenceState() : 0);
                   }));
    // Read from the flag of the name part, so a record without that part gives the empty text, not
    // false.
    c->AddProperty(u"favourite", new CAccessorCustom<CContact>(
                                     [](CContact& x, TAPIGetterContext& ctx) {
                                       ctx.result = ReadPart(x.GetStoreContact(), &C::GetName, &N::GetFlag);
                                       return true;
                                     },
                                     [](CContact& x, TAPISetterContext& ctx) {
                                       // Any number other than 0 counts as true, so 2 marks a
                                       // favourite just as 1 does.
                                       x.GetPendingEdits().favourite.Set(ctx.value.GetNumber() != 0);
                                       return true;
                                     }));
    c->AddProperty(u"selected",
                   NewReadOnlyAccessor<CContact>([](CContact& x) { return CVariant::FromBool(x.IsSelected()); }));
    c->AddProperty(u"historyNewCount",
                   NewReadOnlyAccessor<CContact>([](CContact& x) { return CVariant(x.GetHistoryNewCount()); }));
    c->AddProperty(u"hidden", new CAccessorCustom<CContact>(
                                  [](CContact& x, TAPIGetterContext& ctx) {
                                    // Asks the contact itself, not the store record or the pending
                                    // edit.
                                    ctx.result = CVariant::FromBool(x.IsHidden());
                                    return true;
                                  },
                                  [](CContact& x, TAPISetterContext& ctx) {
                                    x.GetPendingEdits().hidden.Set(ctx.value.GetNumber() != 0);
                                    // Besides the pending edit, the contact is told at once that
                                    // the API chose this value; the other setters here leave only
                                    // an edit.
                                    x.MarkHiddenSetByApi();
                                    return true;
                                  }));
    Method(c.get(), u"apply", [](CContact& x, TAPIMethodContext& ctx) { ctx.result = CVariant(Code(x.Apply(true))); });
    Method(c.get(), u"applyImmediately", [](CContact& x, TAPIMethodContext& ctx) {
      // Must come first: the two arguments are indexed below without another check.
      if (!ctx.CheckArgumentsOrFail(2, {CVariant::BOOLEAN, CVariant::BOOLEAN})) return;
      // Keeps the contact alive to the end of the body, should saving drop the last other
      // reference.
      const TRefCountPtr<CContact> hold(&x);
      ctx.result = CVariant(Code(x.SaveNow(ctx.arguments[0].GetNumber() != 0, ctx.arguments[1].GetNumber() != 0)));
    });
    Method(c.get(), u"remove", [](CContact& x, TAPIMethodContext& ctx) {
      if (!ctx.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
      // Removing can make others let go of the contact; this reference keeps it from being
      // destroyed while its own method runs.
      const TRefCountPtr<CContact> hold(&x);
      ctx.result = CVariant(Code(x.Remove(ctx.arguments[0].GetNumber() != 0)));
    });
    Method(c.get(), u"copy", [](CContact& x, TAPIMethodContext& ctx) {
      if (!ctx.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
      // Null both for an argument that carries no object and for an object of another class;
      // either way the lookup by identity below gets its turn.
      auto* service = dynamic_cast<CContactService*>(ctx.arguments[0].GetObject().Get());
      // A remote client's argument carries only the object's identity.
      if (!service)
        service = dynamic_cast<CContactService*>(
            CAPIProviderManager::GetInstance().FindLiveObject(ctx.arguments[0].GetNumber()));
      if (!service) {
        // 3 tells the client that the argument names no live service, apart from the 1 of a copy
        // that failed.
        ctx.result = CVariant(3);
        return;
      }
      const TRefCountPtr<CContactService> hold(service);
      // The copy lives on as a record of the service; the user interface learns of it
      // through its "saved" event.
      ctx.result = CVariant(x.CopyTo(service) ? 0 : 1);
    });
    Method(c.get(), u"updateNewCount",
           [](CContact& x, TAPIMethodContext& ctx) { ctx.result = CVariant(Code(x.UpdateNewCount())); });
    Method(c.get(), u"deleteHistory",
           [](CContact& x, TAPIMethodContext& ctx) { ctx.result = CVariant(Code(x.DeleteHistory())); });
    Method(c.get(), u"historyChangeStatus", [](CContact& x, TAPIMethodContext& ctx) {
      int32_t status = 0;
      // The type check runs before the conversion, and either failure leaves the history
      // untouched.
      if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG}) || !ctx.IntegerArgument(0, status)) return;
      ctx.result = CVariant(Code(x.ChangeHistoryStatus(status)));
    }, {IntegerAt<int32_t>(0)});
    AddCommonMethods<CContact>(c.get());
    return c;
  }();
  return descriptor.get();
}
