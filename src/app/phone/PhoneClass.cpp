// The phone's API class (PhoneClass.h): the properties in one pass, in the order consumers
// have always seen them registered, then the class constants and the methods.
#include "app/phone/PhoneClass.h"

#include <memory>
#include <type_traits>

#include "app/framework/APIObject.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"
#include "app/phone/Phone.h"

namespace {

using Accessor = CAccessorCustom<CPhone>;

// A member object as a value: counted objects carry a reference, the others only their
// identity (the phone owns them for its whole life).
template <class T>
CVariant ObjectValue(T& object) {
  // The branch is picked at compile time from T, the type the caller's reference names, not from
  // the object met at run time. The branch not picked is never instantiated, so a counted type
  // needs no GetIdentity(). T must be a complete type here, so a forward declaration of a member's
  // class is not enough.
  if constexpr (std::is_base_of_v<TRefCount, T>) {
    return CVariant(&object);
  } else {
    return CVariant::ScriptHandle(object.GetIdentity());
  }
}

// A read-only object property handing out what member(phone) returns.
template <class F>
IAccessorBase* Object(F member) {
  // The lambda keeps its own copy of member because the accessor outlives this call; a captured
  // reference would dangle.
  return new Accessor(
      [member](CPhone& phone, TAPIGetterContext& context) {
        // member(phone) must give an lvalue, which is why the lambdas below spell out their return
        // types: with a deduced one, p.GetCalls() would come back as a temporary copy, which
        // cannot bind to T&. The lookup runs on each read, so no phone object is fixed while the
        // class is being built.
        context.result = ObjectValue(member(phone));
        return true;
      },
      nullptr);
}

// A member pointer names the field but no object, so the class can be built without a phone at
// hand.
IAccessorBase* Flag(bool CPhone::*member, uint32_t access) { return new CAccessorBasic<CPhone, bool>(member, access); }

// A branding text: read as STRING, written from the value's text whatever its type.
IAccessorBase* Branding(std::u16string CPhone::Branding::*field) {
  // One pair of lambdas serves all the branding texts: field tells which string of Branding is
  // meant, and both copy it since they run after this function has returned.
  return new Accessor(
      [field](CPhone& phone, TAPIGetterContext& context) {
        context.result = CVariant(phone.GetBranding().*field);
        return true;
      },
      [field](CPhone& phone, TAPISetterContext& context) {
        // No value is refused: whatever GetText() gives, an empty text too, replaces the old one
        // and the write succeeds.
        phone.GetBrandingForWrite().*field = context.value.GetText();
        return true;
      });
}

// The phone's boolean members the class binds (only the class function may name them).
struct Flags {
  // All four pointers have the same type, so GetPhoneClass fills them by position alone. With
  // maximized and minimized swapped there, it would still compile and isMaximized would report the
  // other state; a new member has to take the same place in both lists.
  bool CPhone::*testing;
  bool CPhone::*safeMode;
  bool CPhone::*maximized;
  bool CPhone::*minimized;
};

// The order of these calls is the order of registration, so a property inserted in the middle
// shifts the ones after it. The sequence runs on through AddVersions and AddBrandingAndLast.
void AddProperties(CAPIClass* c, const Flags& flags) {
  c->AddProperty(u"constants", Object([](CPhone& p) -> CPhoneConstants& { return p.GetConstants(); }));
  c->AddProperty(u"activeObjects", Object([](CPhone& p) -> CAPIActiveObjects& { return p.GetActiveObjects(); }));
  c->AddProperty(u"calls", Object([](CPhone& p) -> CCalls& { return p.GetCalls(); }));
  // Unlike its neighbours, GetAccounts() is dereferenced here, so the accounts must exist by the
  // time a consumer reads this property.
  c->AddProperty(u"accounts", Object([](CPhone& p) -> CAccounts& { return *p.GetAccounts(); }));
  c->AddProperty(u"conferences", Object([](CPhone& p) -> CConferences& { return p.GetConferences(); }));
  c->AddProperty(u"contacts", Object([](CPhone& p) -> CContacts& { return p.GetContacts(); }));
  c->AddProperty(u"countries", Object([](CPhone& p) -> CCountryList& { return p.GetCountryList(); }));
  c->AddProperty(u"activeCall", new Accessor(
                                    [](CPhone& p, TAPIGetterContext& context) {
                                      // None leaves the value EMPTY: no failure.
                                      if (p.GetActiveCall()) context.result = CVariant(p.GetActiveCall().Get());
                                      return true;
                                    },
                                    [](CPhone& p, TAPISetterContext& context) {
                                      // A number, a text or an empty value fails the write and
                                      // leaves the active call alone. To clear the selection a
                                      // consumer has to pass an object that is not a call, for
                                      // which CallOfVariant gives null.
                                      if (context.value.GetType() != CVariant::SCRIPTOBJECT) return false;
                                      // Any other object, or none, clears the selection;
                                      // an ended call is refused.
                                      CCall* call = CallOfVariant(context.value);
                                      // SetActiveCall ignores an ended call too, but silently;
                                      // testing it here as well lets the consumer see the write
                                      // fail.
                                      if (call != nullptr && call->GetState() == ECALL_STATE_DISCONNECTED) return false;
                                      // With null this holds the active call, takes the active
                                      // conference out of that role and sends "active_call"
                                      // without a call. The true below means the request was
                                      // passed on, not that the call is active: when a held call
                                      // cannot be resumed, SetActiveCall leaves the selection
                                      // unchanged, though the previous call has already been asked
                                      // to hold.
                                      p.SetActiveCall(call);
                                      return true;
                                    }));
  c->AddProperty(u"activeConference",
                 new Accessor(
                     [](CPhone& p, TAPIGetterContext& context) {
                       // None leaves the value EMPTY: no failure.
                       const TRefCountPtr<CConference>& active = p.GetConferences().GetActiveConference();
                       if (active) context.result = CVariant(active.Get());
                       return true;
                     },
                     [](CPhone& p, TAPISetterContext& context) {
                       // The same rule as for activeCall: only an object value is accepted, and
                       // one that is not a conference clears the selection.
                       if (context.value.GetType() != CVariant::SCRIPTOBJECT) return false;
                       // Any other object, or none, clears the active conference.
                       p.GetConferences().SetActiveConference(ConferenceOfVariant(context.value));
                       return true;
                     }));
  c->AddProperty(u"audioPlayers", Object([](CPhone& p) -> CAudioPlayers& { return p.GetAudioPlayers(); }));
  c->AddProperty(u"provision", Object([](CPhone& p) -> CProvision& { return p.GetProvision(); }));
  // Lives among the options although its name lacks the prefix, as do openURLOnEvent and
  // narvioService.
  c->AddProperty(u"googleAnalytics", Object([](CPhone& p) -> CGoogleAnalytics& { return p.GetOptions().analytics; }));
  c->AddProperty(u"permissionManager",
                 Object([](CPhone& p) -> CFeaturePermissionsManager& { return p.GetPermissionsManager(); }));
  c->AddProperty(u"historyService", Object([](CPhone& p) -> CHistoryServiceAPI& { return p.GetHistoryServiceAPI(); }));
  c->AddProperty(u"testing", Flag(flags.testing, eAccessReadOnly));
  // The only one of the four flags that consumers may write.
  c->AddProperty(u"safeMode", Flag(flags.safeMode, eAccessReadWrite));
  c->AddProperty(u"isMaximized", Flag(flags.maximized, eAccessReadOnly));
  c->AddProperty(u"isMinimized", Flag(flags.minimized, eAccessReadOnly));
  // Asked of IsStarted() on each read instead of bound to a member, so Flags has no entry for it.
  c->AddProperty(u"isStarted", new Accessor(
                                   [](CPhone& p, TAPIGetterContext& context) {
                                     context.result = CVariant::FromBool(p.IsStarted());
                                     return true;
                                   },
                                   nullptr));
  c->AddProperty(u"updateApplication", Object([](CPhone& p) -> CUpdate& { return p.GetUpdate(); }));
  // The option groups are handed out without a setter: a consumer works on the group the phone
  // already has and cannot put another in its place.
  c->AddProperty(u"optionsGeneral", Object([](CPhone& p) -> CGeneralOptions& { return p.GetOptions().general; }));
  c->AddProperty(u"optionsVideo", Object([](CPhone& p) -> CVideoOptions& { return p.GetOptions().video; }));
  c->AddProperty(u"optionsAudio", Object([](CPhone& p) -> CAudioOptions& { return p.GetOptions().audio; }));
  c->AddProperty(u"optionsHID", Object([](CPhone& p) -> CHIDOptions& { return p.GetOptions().hid; }));
  c->AddProperty(u"optionsDiagnostic",
                 Object([](CPhone& p) -> CDiagnosticOptions& { return p.GetOptions().diagnostics; }));
  c->AddProperty(u"optionsNetwork", Object([](CPhone& p) -> CNetworkOptions& { return p.GetOptions().network; }));
  c->AddProperty(u"optionsPopup", Object([](CPhone& p) -> CPopupOptions& { return p.GetOptions().popup; }));
  c->AddProperty(u"optionsShortcut", Object([](CPhone& p) -> CShortcutOptions& { return p.GetOptions().shortcuts; }));
  c->AddProperty(u"optionsProvision", Object([](CPhone& p) -> CProvisionOptions& { return p.GetOptions().provision; }));
  c->AddProperty(u"optionsIAX", Object([](CPhone& p) -> CIAXOptions& { return p.GetOptions().iax; }));
  c->AddProperty(u"optionsRTP", Object([](CPhone& p) -> CRTPOptions& { return p.GetOptions().rtp; }));
  c->AddProperty(u"optionsSIP", Object([](CPhone& p) -> CSIPOptions& { return p.GetOptions().sip; }));
  c->AddProperty(u"optionsSTUN", Object([](CPhone& p) -> CSTUNOptions& { return p.GetOptions().stun; }));
  c->AddProperty(u"optionsMSRP", Object([](CPhone& p) -> CMSRPOptions& { return p.GetOptions().msrp; }));
  c->AddProperty(u"optionsChat", Object([](CPhone& p) -> CChatOptions& { return p.GetOptions().chat; }));
  c->AddProperty(u"optionsCrashHandler",
                 Object([](CPhone& p) -> CCrashHandlerOptions& { return p.GetOptions().crashHandler; }));
  c->AddProperty(u"optionsForwardingAndAutoAnswer",
                 Object([](CPhone& p) -> CForwardingAndAutoAnswerOptions& { return p.GetOptions().forwarding; }));
  c->AddProperty(u"openURLOnEvent",
                 Object([](CPhone& p) -> COpenURLOnEvent& { return p.GetOptions().openURLOnEvent; }));
  c->AddProperty(u"optionsGUI", Object([](CPhone& p) -> CGUIOptions& { return p.GetOptions().gui; }));
  c->AddProperty(u"optionsContactService",
                 Object([](CPhone& p) -> CContactServices& { return p.GetOptions().contactServices; }));
  // Read-only: clients set the profile's own "state".
  c->AddProperty(u"optionsProfile", Object([](CPhone& p) -> CProfile& { return p.GetOptions().profile; }));
  c->AddProperty(u"optionsCodecsGlobal", Object([](CPhone& p) -> CCodecs& { return p.GetOptions().codecs; }));
  c->AddProperty(u"narvioService", Object([](CPhone& p) -> CNarvioService& { return p.GetOptions().narvio; }));
}

// The version is spelled out in several constants: 5.6.13 stands in versionPhone, in the build
// text and in the revision, with 5 and 6 once more on their own. They change together, as nothing
// derives one from another.
void AddVersions(CAPIClass* c) {
  c->AddConstant(u"versionPhone", CVariant(u"5.6.13"));
  c->AddConstant(u"versionPhoneBuild", CVariant(u"Vorlan5 5.6.13 for Linux 64bit"));
  c->AddConstant(u"versionPhoneMajor", CVariant(u"5"));
  c->AddConstant(u"versionPhoneMinor", CVariant(u"6"));
  // Holds the whole 5.6.13, not the last number alone.
  c->AddConstant(u"versionPhoneRevision", CVariant(u"5.6.13"));
  // A property among constants, because its text comes from the library at run time.
  c->AddProperty(u"versionLibraryRevision", new Accessor(
                                                [](CPhone&, TAPIGetterContext& context) {
                                                  const char* version = XWrapperImp::GetLibraryVersion();
                                                  // A null version is read as an empty text, so the
                                                  // conversion is not handed a null pointer.
                                                  context.result = CVariant(ConvertUTF8ToU16(version ? version : ""));
                                                  return true;
                                                },
                                                nullptr));
  c->AddConstant(u"operatingSystemName", CVariant(u"Linux"));
  // A number, while the version constants above are texts, "5" and "6" included.
  c->AddConstant(u"operatingSystemArchitecture", CVariant::FromLong(64));
}

// Kept apart from AddProperties because these follow the version entries in the registration
// order; tlsErrors and optionsProxy stand here for their place, not because they are branding.
void AddBrandingAndLast(CAPIClass* c) {
  using B = CPhone::Branding;
  c->AddProperty(u"brandingPhoneName", Branding(&B::phoneName));
  c->AddProperty(u"brandingCompanyName", Branding(&B::companyName));
  c->AddProperty(u"brandingCompanyURL", Branding(&B::companyURL));
  c->AddProperty(u"brandingCompanyEmail", Branding(&B::companyEmail));
  c->AddProperty(u"brandingCompanyCopyright", Branding(&B::companyCopyright));
  c->AddProperty(u"brandingCompanyCopyrightURL", Branding(&B::companyCopyrightURL));
  c->AddProperty(u"brandingTutorialURL", Branding(&B::tutorial));
  // A text like the other branding entries, despite being a mode: consumers read a string.
  c->AddProperty(u"brandingAccountWizardMode", Branding(&B::accountWizardMode));
  c->AddProperty(u"tlsErrors", Object([](CPhone& p) -> CTLSErrors& { return p.GetTLSErrors(); }));
  c->AddProperty(u"optionsProxy", Object([](CPhone& p) -> CProxyOptions& { return p.GetOptions().proxy; }));
}

void AddMethods(CAPIClass* c) {
  // integers is taken by value, so size and first are copied for each method and can be used
  // again; only the copy is moved on into the class.
  const auto add = [c](const char16_t* name, void (CPhone::*method)(TAPIMethodContext&),
                       std::vector<CIntegerArgument> integers = {}) {
    c->AddMethod(name, new CMethod<CPhone>(method), std::move(integers));
  };
  // The application reads each of these numbers as 32 bits; a request id is 64.
  const std::vector<CIntegerArgument> size = {IntegerAt<int32_t>(0), IntegerAt<int32_t>(1)};
  // Positions count from 0, so this declares a method's first argument.
  const std::vector<CIntegerArgument> first = {IntegerAt<int32_t>(0)};
  add(u"createContactCSVImport", &CPhone::APICreateContactCSVImport);
  add(u"setWindowSize", &CPhone::APISetWindowSize, size);
  add(u"setWindowMinSize", &CPhone::APISetWindowMinSize, size);
  add(u"setWindowMaxSize", &CPhone::APISetWindowMaxSize, size);
  add(u"setWindowCaption", &CPhone::APISetWindowCaption);
  add(u"registerCallback", &CPhone::APIRegisterCallback);
  add(u"applyOptions", &CPhone::APIApplyOptions);
  add(u"start", &CPhone::APIStart);
  add(u"shutdown", &CPhone::APIShutdown);
  add(u"minimize", &CPhone::APIMinimize);
  add(u"maximize", &CPhone::APIMaximize);
  add(u"restore", &CPhone::APIRestore);
  add(u"show", &CPhone::APIShow);
  add(u"openExternalBrowser", &CPhone::APIOpenExternalBrowser);
  add(u"saveOptions", &CPhone::APISaveOptions);
  // Only the fifth argument is declared as an integer.
  add(u"showFileDialog", &CPhone::APIShowFileDialog, {IntegerAt<int32_t>(4)});
  add(u"showPopupNotification", &CPhone::APIShowPopupNotification, {IntegerAt<int32_t>(2)});
  add(u"hidePopupNotification", &CPhone::APIHidePopupNotification, first);
  // The request id comes first and is declared with 64 bits; declared with 32 like the second
  // argument, a larger id would not fit.
  add(u"doHTTPRequestAsync", &CPhone::APIDoHTTPRequestAsync, {IntegerAt<int64_t>(0), IntegerAt<int32_t>(1)});
  add(u"getRemainingCharacterCountSMS", &CPhone::APIGetRemainingCharacterCountSMS);
  add(u"getFreeSpace", &CPhone::APIGetFreeSpace);
  // The first and third arguments are integers; the one between them is left undeclared.
  add(u"addMenuItem", &CPhone::APIAddMenuItem, {IntegerAt<int32_t>(0), IntegerAt<int32_t>(2)});
  add(u"addMenuSeparator", &CPhone::APIAddMenuSeparator);
  add(u"removeMenuItem", &CPhone::APIRemoveMenuItem, first);
  add(u"enableMenuItem", &CPhone::APIEnableMenuItem, first);
  add(u"checkMenuItem", &CPhone::APICheckMenuItem, first);
  add(u"loadMenuItemImage", &CPhone::APILoadMenuItemImage, first);
  add(u"clearMenu", &CPhone::APIClearMenu);
  add(u"loadTrayIcon", &CPhone::APILoadTrayIcon);
  add(u"setTrayTooltip", &CPhone::APISetTrayTooltip);
  add(u"createCall", &CPhone::APICreateCall);
  add(u"requestSummary", &CPhone::APIRequestSummary);
  add(u"getTestObject", &CPhone::APIGetTestObject);
  AddCommonMethods<CPhone>(c);
}

}  // namespace

// Builds the class on the first call and returns that same object from then on. typeKey counts
// only in that first call; a different key later changes nothing. The class stays owned here, so
// callers must not delete the pointer.
CAPIClass* GetPhoneClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  // Access to private members is checked where &CPhone::testing_ is written, not where the pointer
  // is used, so the helpers above can bind these flags without being friends of CPhone. The order
  // must match Flags.
  AddProperties(owner.get(), {&CPhone::testing_, &CPhone::safeMode_, &CPhone::maximized_, &CPhone::minimized_});
  // These calls must keep their order too: versionLibraryRevision is registered after
  // narvioService and before brandingPhoneName.
  AddVersions(owner.get());
  AddBrandingAndLast(owner.get());
  AddMethods(owner.get());
  return owner.get();
}
