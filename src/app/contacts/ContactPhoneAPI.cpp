// The API class of a contact phone: its record copy as properties, its dialling, account
// lookups and defaults as methods. The messages and remote calls of a phone go through its
// account subscription; without one they answer 1. Application thread only.
#include <memory>

#include "app/account/Account.h"
#include "app/account/AccountCallPhone.h"
#include "app/base/PeerAddress.h"
#include "app/call/Call.h"
#include "app/call/RemoteCall.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/Tools.h"

namespace {

using Phone = CContactPhone;

// The value passes through uint32_t, so a script's 4294967295 comes out as -1 and a flag in the
// top bit keeps its place.
int32_t Low32(const CVariant& value) { return static_cast<int32_t>(static_cast<uint32_t>(value.GetNumber())); }

// Reports one outcome twice: to the script's callback, with the item, and as the method's own
// result. The slot indexes the arguments unchecked, so a caller must first have made sure that an
// object stands there. A failure passes an empty item.
void Callback(TAPIMethodContext& context, size_t slot, int32_t code, const CVariant& item) {
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[slot], {CVariant(code), item});
  context.result = CVariant(code);
}

// Null stands for an empty identifier, for a phone without the contacts interface and for an
// identifier that names no account; the callers treat the three alike.
TRefCountPtr<CAccount> FindAccount(Phone& phone, const std::u16string& ident) {
  IContactsPhone* contacts = GetContactsPhone(phone.GetPhone());
  return ident.empty() || !contacts ? TRefCountPtr<CAccount>() : contacts->FindContactAccount(ident);
}

// Both parameters are plain function pointers, so only lambdas without captures fit. A null set
// has to become an empty Setter here: wrapped in the lambda, it would be called as a null pointer
// at the first assignment.
IAccessorBase* Text(std::u16string (*get)(Phone&), void (*set)(Phone&, const std::u16string&)) {
  return new CAccessorCustom<Phone>(
      [get](Phone& p, TAPIGetterContext& c) {
        c.result = CVariant(get(p));
        return true;
      },
      set ? CAccessorCustom<Phone>::Setter([set](Phone& p, TAPISetterContext& c) {
        set(p, c.value.GetText());
        return true;
      })
          : CAccessorCustom<Phone>::Setter());
}

// The integer counterpart of Text, with the same rule for a null set; TakingIntegers wraps the
// accessor for int32_t values.
IAccessorBase* Number(int32_t (*get)(Phone&), void (*set)(Phone&, int32_t)) {
  return TakingIntegers<int32_t>(new CAccessorCustom<Phone>(
      [get](Phone& p, TAPIGetterContext& c) {
        c.result = CVariant(get(p));
        return true;
      },
      set ? CAccessorCustom<Phone>::Setter([set](Phone& p, TAPISetterContext& c) {
        set(p, Low32(c.value));
        return true;
      })
          : CAccessorCustom<Phone>::Setter()));
}

// The phone's subscription while "remote_calls" is on; none otherwise.
TRefCountPtr<CContactSubscription> RemoteCallSubscription(Phone& phone) {
  // The feature is asked at each use, so turning it off hides the remote calls of a subscription
  // that is still live.
  if (!IsPhoneFeatureEnabled(phone.GetPhone(), u"remote_calls")) return {};
  return phone.GetSubscription();
}

// The integers argument tells the class which argument positions hold integers or indexes; a
// method that reads one with IntegerArgument or IndexArgument lists its position there.
void Method(CAPIClass* c, const char16_t* name, void (*body)(Phone&, TAPIMethodContext&),
            std::vector<CIntegerArgument> integers = {}) {
  c->AddMethod(name, new CMethod<Phone>(body), std::move(integers));
}

// Takes the video flag, the user data and the callback, in that order. Until the callback is known
// to be an object, a failure can only be the method's result (2 or 3); from then on it goes
// through Callback with 1.
void CreateCall(Phone& phone, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
  // The check above covers the first argument only. A call with the flag and the callback but no
  // user data has two arguments and ends here with 2.
  if (context.arguments.size() < 3) {
    context.result = CVariant(2);
    return;
  }
  if (context.arguments[2].GetType() != CVariant::SCRIPTOBJECT) {
    context.result = CVariant(3);
    return;
  }
  // A mail address or a number not yet saved is nothing to dial: no call goes out, and none
  // reaches the history.
  if (!phone.CanDial()) return Callback(context, 2, 1, CVariant());
  const bool video = context.arguments[0].GetNumber() != 0;
  const CVariant userData = context.arguments[1];
  // The account comes from the effective mapping, so an entry whose custom account is gone may
  // dial through its service's or the default account.
  const TRefCountPtr<CAccount> account = FindAccount(phone, phone.ResolveAccountId());
  // A SIP address of the account's domain is dialled as its user there, as it is watched and
  // texted: written with another port or as sips:, it led elsewhere.
  const std::u16string number =
      account ? PeerAddressAt(phone.GetNumber(), PeerDomainOf(account.Get())) : phone.GetNumber();
  // The link to the contact is weak, so this may be null; the reference held here keeps the
  // contact alive until the call is made.
  const TRefCountPtr<CContact> contact = phone.GetContact();
  TRefCountPtr<CCall> call;
  // The general dialler serves only an entry for which no account was found. When an account was
  // found but gives no call, the answer is 1 and no second route is tried.
  if (account) {
    call = contact ? account->CreateCallWithContact(contact.Get(), number, userData, video)
                   : account->CreateCall(number, userData, video);
  } else if (IAccountCallPhone* dialler = GetAccountCallPhone(phone.GetPhone())) {
    call = dialler->CreateCall(nullptr, contact.Get(), number, userData, video);
  }
  if (!call) return Callback(context, 2, 1, CVariant());
  Callback(context, 2, 0, CVariant(call.Get()));
}

// The callback is argument 0 here, and its check must come before Callback uses that slot.
void ResolveAccount(Phone& phone, TAPIMethodContext& context, bool presence) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  const TRefCountPtr<CAccount> account =
      FindAccount(phone, presence ? phone.ResolvePresenceAccountId() : phone.ResolveAccountId());
  if (!account) return Callback(context, 0, 1, CVariant());
  Callback(context, 0, 0, CVariant(account.Get()));
}

}  // namespace

// The descriptor is built on the first call and shared by all phone entries; a typeKey passed
// later has no effect. The static owns it, so callers must not delete the pointer.
CAPIClass* GetContactPhoneClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"type", Number([](Phone& p) { return p.GetType(); }, [](Phone& p, int32_t v) { p.SetType(v); }));
    c->AddProperty(u"customType", Text([](Phone& p) { return p.GetCustomType(); },
                                       [](Phone& p, const std::u16string& v) { p.SetCustomType(v); }));
    // Trimmed as the page trims what is typed: texts and calls to " carol " went to sip:%20carol%20@.
    c->AddProperty(u"phone", Text([](Phone& p) { return p.GetNumber(); },
                                  [](Phone& p, const std::u16string& v) { p.SetNumber(TrimWhiteSpace(v)); }));
    // The number's key on the phone's account: the number a conversation and the history's
    // rows of texts are filed under.
    c->AddProperty(u"normalizedPhone", Text([](Phone& p) { return PeerKeyOf(p); }, nullptr));
    // Reads the effective mapping but writes the held one. With 3 (custom) held and an unknown
    // account, a number reads as 2 if its contact has a service, else as 1; a chat room reads as
    // 4. Writing back what was read would therefore replace the held 3.
    c->AddProperty(u"accountMappingType", Number([](Phone& p) { return p.GetAccountMappingType(); },
                                                 [](Phone& p, int32_t v) { p.SetAccountMappingType(v); }));
    // The held text as it was set, whether or not the mapping uses it; resolveAccountID gives the
    // account that applies.
    c->AddProperty(u"accountID", Text([](Phone& p) { return p.GetAccountId(); },
                                      [](Phone& p, const std::u16string& v) { p.SetAccountId(v); }));
    // Falls back differently from the dial mapping: custom with an unknown account reads as 2 only
    // for a type with the 256 or 512 flag and a contact with a service, else as 4, never as the
    // default account.
    c->AddProperty(u"presenceAccountMappingType",
                   Number([](Phone& p) { return p.GetPresenceAccountMappingType(); },
                          [](Phone& p, int32_t v) { p.SetPresenceAccountMappingType(v); }));
    c->AddProperty(u"presenceAccountID", Text([](Phone& p) { return p.GetPresenceAccountId(); },
                                              [](Phone& p, const std::u16string& v) { p.SetPresenceAccountId(v); }));
    c->AddProperty(u"priority",
                   Number([](Phone& p) { return p.GetPriority(); }, [](Phone& p, int32_t v) { p.SetPriority(v); }));
    c->AddProperty(u"state", Number([](Phone& p) { return p.GetState(); }, nullptr));
    // Looks at the number in the store record but at the type in the editable copy: a number set
    // on a blank entry counts only after the save, while a type with the mail flag, such as 6 (2 +
    // 4), turns this false at once.
    c->AddProperty(u"canDial", NewReadOnlyAccessor<Phone>([](Phone& p) { return CVariant::FromBool(p.CanDial()); }));
    // Chatting and remote calls need the account subscription of the phone's number.
    c->AddProperty(u"canChat", NewReadOnlyAccessor<Phone>([](Phone& p) { return CVariant::FromBool(p.CanChat()); }));
    c->AddProperty(u"remoteCallCount", NewReadOnlyAccessor<Phone>([](Phone& p) {
                     const TRefCountPtr<CContactSubscription> subscription = RemoteCallSubscription(p);
                     return subscription ? CVariant::FromSize(subscription->GetRemoteCallCount()) : CVariant(0);
                   }));
    // Frees nothing: the entry lives by its reference count.
    Method(c.get(), u"release", [](Phone&, TAPIMethodContext& context) { context.result = CVariant(0); });
    Method(c.get(), u"remove", [](Phone& p, TAPIMethodContext& context) {
      // Only the mark is set: the subscription and the store record stay as they are, and
      // ClearRemoved can still take it back.
      p.Remove(true);
      context.result = CVariant(0);
    });
    Method(c.get(), u"sendMessage", [](Phone& p, TAPIMethodContext& context) {
      if (context.CheckArgumentsOrFail(1, {CVariant::STRING}))
        context.result = CVariant(p.SendMessage(context.arguments[0].GetText()) ? 0 : 1);
    });
    Method(c.get(), u"sendSMSMessage", [](Phone& p, TAPIMethodContext& context) {
      if (context.CheckArgumentsOrFail(1, {CVariant::STRING}))
        context.result = CVariant(p.SendSMS(context.arguments[0].GetText()) ? 0 : 1);
    });
    Method(c.get(), u"sendTypingNotification", [](Phone& p, TAPIMethodContext& context) {
      if (context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN}))
        context.result = CVariant(p.SendTypingNotification(context.arguments[0].GetNumber() != 0) ? 0 : 1);
    });
    Method(c.get(), u"createCall", &CreateCall);
    Method(c.get(), u"sendFile", [](Phone&, TAPIMethodContext& context) {
      if (context.CheckArgumentsOrFail(1, {CVariant::STRING})) context.result = CVariant(1);
    });
    // Returns the identifier directly, empty when none is mapped, while resolveAccount hands the
    // account object to a callback.
    Method(c.get(), u"resolveAccountID",
           [](Phone& p, TAPIMethodContext& context) { context.result = CVariant(p.ResolveAccountId()); });
    Method(c.get(), u"resolveAccount", [](Phone& p, TAPIMethodContext& context) { ResolveAccount(p, context, false); });
    Method(c.get(), u"resolvePresenceAccountID",
           [](Phone& p, TAPIMethodContext& context) { context.result = CVariant(p.ResolvePresenceAccountId()); });
    Method(c.get(), u"resolvePresenceAccount",
           [](Phone& p, TAPIMethodContext& context) { ResolveAccount(p, context, true); });
    // The integer is an action (1 dial, 2 chat), not the flags of the type property. A failed read
    // of the record also answers false.
    Method(c.get(), u"getDefault", [](Phone& p, TAPIMethodContext& context) {
      int32_t type = 0;
      if (context.CheckArgumentsOrFail(1, {CVariant::LONG}) && context.IntegerArgument(0, type))
        context.result = CVariant::FromBool(p.GetDefault(type));
    }, {IntegerAt<int32_t>(0)});
    // Goes straight to the store record, unlike the properties, which wait for the save.
    Method(c.get(), u"setDefault", [](Phone& p, TAPIMethodContext& context) {
      int32_t type = 0;
      if (context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::BOOLEAN}) && context.IntegerArgument(0, type))
        p.SetDefault(type, context.arguments[1].GetNumber() != 0);
    }, {IntegerAt<int32_t>(0)});
    // The callback is argument 1. It gets 1 when there is no subscription or the feature is off,
    // and 12 when the subscription has no call at the index.
    Method(c.get(), u"getRemoteCall", [](Phone& p, TAPIMethodContext& context) {
      if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
      const uint32_t index = context.IndexArgument(0);
      // This reference keeps the subscription alive while the call taken from it is handed to the
      // callback.
      const TRefCountPtr<CContactSubscription> subscription = RemoteCallSubscription(p);
      if (!subscription) {
        Callback(context, 1, 1, CVariant());
        return;
      }
      if (CRemoteCall* call = subscription->GetRemoteCallAt(index))
        Callback(context, 1, 0, CVariant(call));
      else
        Callback(context, 1, 12, CVariant());
    }, {IndexAt(0)});
    AddCommonMethods<Phone>(c.get());
    return c;
  }();
  return descriptor.get();
}
