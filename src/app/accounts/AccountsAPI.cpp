// The account list's API methods. Each checks its arguments first (2 too few, 3 a wrong
// type, no callback then); a callback runs on the calling provider before the method
// returns, with a code and the account or an empty value.
#include "app/accounts/AccountsAPI.h"

#include <memory>
#include <vector>

#include "app/account/AccountAPI.h"
#include "app/account/AccountCallPhone.h"
#include "app/account/AccountPhone.h"
#include "app/accounts/Accounts.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/base/SipAccountFields.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIObject.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/Tools.h"

namespace {

constexpr char kSource[] = "Accounts";
enum : int { kDone = 0, kNotDone = 1, kIndexOutOfRange = 12 };

using Accessor = CAccessorCustom<CAccounts>;
using Method = CMethod<CAccounts>;

IAccountPhone* PhoneOf(CAccounts& accounts) { return GetAccountPhone(accounts.GetPhone()); }

// The live API object of class T a SCRIPTOBJECT argument names, or null.
template <class T>
T* ObjectArgument(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<T*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

// The callback with (code, account or empty), then code as the result.
void Answer(TAPIMethodContext& context, const CVariant& callback, int code, CAccount* account) {
  std::vector<CVariant> arguments{CVariant(code), account ? CVariant(account) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, callback, arguments);
  context.result = CVariant(code);
}

void AnswerAccount(TAPIMethodContext& context, const CVariant& callback, const TRefCountPtr<CAccount>& account) {
  Answer(context, callback, account ? kDone : kNotDone, account.Get());
}

eAccountProtocol_tag ProtocolArgument(const CVariant& value) {
  return static_cast<eAccountProtocol_tag>(static_cast<int32_t>(value.GetLong()));
}

// The texts at first .. first+4 as the settings of a new account: address, password,
// server, outbound proxy, authentication user name.
AccountInitParams SettingsArguments(const std::vector<CVariant>& args, size_t first) {
  return AccountInitParams(args[first].GetText(), args[first + 1].GetText(), args[first + 2].GetText(),
                           args[first + 3].GetText(), args[first + 4].GetText());
}

void ItemAt(CAccounts& accounts, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Compared unsigned: a negative index lies outside too.
  const uint64_t index = context.arguments[0].GetNumber();
  const CVariant callback = context.arguments[1];
  if (index >= accounts.GetCount()) {
    Answer(context, callback, kIndexOutOfRange, nullptr);
    return;
  }
  Answer(context, callback, kDone, accounts.GetAt(static_cast<size_t>(index)));
}

// The one URL argument when it is an http or https URL; else nothing, the result 3 and a log
// line naming what was refused (libcurl would read "file:" URLs from the local disk).
const std::u16string* WebURLArgument(TAPIMethodContext& context, const char16_t* what) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return nullptr;
  const std::u16string& url = context.arguments[0].GetText();
  if (CHTTPRequestAsync::IsAllowedURL(url)) return &url;
  LogApp(kSource, __LINE__, eLogLevelError, Concat(what, u" refused: not an http or https URL"));
  context.result = CVariant(eAPIResultWrongArgument);
  return nullptr;
}

void GetProviders(CAccounts&, TAPIMethodContext& context) {
  if (const std::u16string* url = WebURLArgument(context, u"Provider list"))
    context.result = CVariant(DownloadText(*url, u"", u""));
}

void GetSimilarAccount(CAccounts& accounts, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(6, {CVariant::LONG, CVariant::STRING, CVariant::STRING, CVariant::STRING,
                                        CVariant::STRING, CVariant::SCRIPTOBJECT}))
    return;
  int32_t protocol = 0;  // past 32 bits its low bits were another protocol
  if (!context.IntegerArgument(0, protocol)) return;
  const std::vector<CVariant>& args = context.arguments;
  const CVariant callback = args[5];
  IAccountPhone* phone = PhoneOf(accounts);
  TRefCountPtr<CAccount> found;
  if (phone) {
    auto* probe = new CAccount(accounts.GetPhone(), args[1].GetText(), ProtocolArgument(args[0]),
                               AccountInitParams(args[2].GetText(), args[3].GetText(), args[4].GetText(), u"", u""),
                               ETRANSPORT_TYPE_UDP);
    probe->AddRef();
    const TRefCountPtr<CAccount> temporary = TRefCountPtr<CAccount>::Adopt(probe);
    found = phone->FindAccount(temporary.Get());
  }
  AnswerAccount(context, callback, found);
}

// "addAccount": a SIP account's address, server and outbound proxy are read first
// (SipAccountFields.h); one that cannot be taken fails the method with why, naming the field,
// before anything is made. The transport they name is the new account's.
class CAddAccountMethod final : public IMethodBase {
 public:
  bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const override {
    auto* accounts = dynamic_cast<CAccounts*>(object);
    if (accounts == nullptr) return false;
    if (!context.CheckArgumentsOrFail(8, {CVariant::LONG, CVariant::STRING, CVariant::STRING, CVariant::STRING,
                                          CVariant::STRING, CVariant::STRING, CVariant::STRING,
                                          CVariant::SCRIPTOBJECT}))
      return true;
    int32_t number = 0;  // past 32 bits its low bits were another protocol: nothing is made
    if (!context.IntegerArgument(0, number)) return false;
    const std::vector<CVariant>& args = context.arguments;
    const CVariant callback = args[7];
    const eAccountProtocol_tag protocol = ProtocolArgument(args[0]);
    eUserTransport_tag transport = ETRANSPORT_TYPE_UDP;
    if (protocol == EACCOUNT_PROTOCOL_SIP) {
      const SipAccountTexts texts{args[2].GetText(), u"address", args[4].GetText(), u"server", args[5].GetText(),
                                  u"outbound proxy", true};
      SipAccountTarget target;
      if (!ReadSipAccount(texts, SipNamedTransport::kUdp, target, context.errorText)) return false;
      if (target.transport == SipNamedTransport::kTcp) transport = ETRANSPORT_TYPE_TCP;
      if (target.transport == SipNamedTransport::kTls) transport = ETRANSPORT_TYPE_TLS;
    }
    AnswerAccount(context, callback,
                  accounts->CreateAccount(args[1].GetText(), protocol, SettingsArguments(args, 2), transport,
                                          context.provider));
    return true;
  }
};

// "checkAccount": a SIP account's address (or an account's user name), server and outbound
// proxy read as "addAccount" or the account's "apply" would read them, with the transport a
// form chose, and nothing written or made. A form that wrote its fields and met the refusal
// at "apply" had the rest written already, the password among them, which no one can read
// back to put right.
class CCheckAccountMethod final : public IMethodBase {
 public:
  bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const override {
    if (dynamic_cast<CAccounts*>(object) == nullptr) return false;
    if (!context.CheckArgumentsOrFail(
            5, {CVariant::LONG, CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::LONG}))
      return true;
    const std::vector<CVariant>& args = context.arguments;
    const int64_t chosen = args[4].GetNumber();
    // With an account: its user name kept whole, and its own setting where none was chosen.
    const CAccount* account = args.size() > 5 ? ObjectArgument<CAccount>(args[5]) : nullptr;
    if (chosen < -1 || chosen > 2 || (args.size() > 5 && account == nullptr)) {
      context.result = CVariant(eAPIResultWrongArgument);
      return true;
    }
    if (ProtocolArgument(args[0]) != EACCOUNT_PROTOCOL_SIP) {
      context.result = CVariant(kDone);  // only a SIP account's fields are read
      return true;
    }
    SipAccountTexts texts{args[1].GetText(), account ? u"user name" : u"address",
                          args[2].GetText(), u"server",
                          args[3].GetText(), u"outbound proxy",
                          account == nullptr};
    texts.settingChosen = chosen >= 0;
    const int64_t setting = chosen >= 0          ? chosen
                            : account != nullptr ? static_cast<int64_t>(account->transportType.GetValue())
                                                 : static_cast<int64_t>(ETRANSPORT_TYPE_UDP);
    SipAccountTarget target;
    if (!ReadSipAccount(texts, TransportNamed(setting), target, context.errorText)) return false;
    context.result = CVariant(kDone);
    return true;
  }

 private:
  static SipNamedTransport TransportNamed(int64_t setting) {
    switch (setting) {
      case ETRANSPORT_TYPE_TCP: return SipNamedTransport::kTcp;
      case ETRANSPORT_TYPE_TLS: return SipNamedTransport::kTls;
      default: return SipNamedTransport::kUdp;
    }
  }
};

void AddAccountByProbe(CAccounts& accounts, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::SCRIPTOBJECT, CVariant::SCRIPTOBJECT})) return;
  const CProbeAccount* probe = ObjectArgument<CProbeAccount>(context.arguments[0]);
  if (!probe) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const CVariant callback = context.arguments[1];
  AnswerAccount(
      context, callback,
      accounts.CreateAccount(probe->GetName(), static_cast<eAccountProtocol_tag>(probe->GetProtocol()),
                             probe->GetSettings(), static_cast<eUserTransport_tag>(probe->GetTransport()), nullptr));
}

void AddAccountByXML(CAccounts& accounts, TAPIMethodContext& context) {
  if (const std::u16string* url = WebURLArgument(context, u"Account document"))
    context.result = CVariant(accounts.AddAccountsFromURL(*url) ? kDone : kNotDone);
}

void ProbeAccount(CAccounts& accounts, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(6, {CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::STRING,
                                        CVariant::STRING, CVariant::STRING}))
    return;
  IAccountPhone* phone = PhoneOf(accounts);
  if (!phone || !phone->IsStarted()) {
    context.result = CVariant(kNotDone);
    return;
  }
  const AccountInitParams settings = SettingsArguments(context.arguments, 1);
  // A certificate error met while probing reaches the user even when it repeats the last.
  phone->ResetLastCertificateErrorMask();
  for (CProbeAccount& probe : accounts.GetProbes()) probe.Start(context.arguments[0].GetText(), settings);
  context.result = CVariant(kDone);
}

void RemoveAccount(CAccounts& accounts, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  CAccount* account = ObjectArgument<CAccount>(context.arguments[0]);
  IAccountPhone* phone = PhoneOf(accounts);
  if (!account || !phone) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  phone->RemoveAccount(account);
  // The removal is saved at once: otherwise the file kept the account until some later save
  // (a change of the profile's state), and an account removed just before the program ended
  // came back at the next start. A save that fails is reported by "options_save".
  if (IAccountCallPhone* saver = GetAccountCallPhone(accounts.GetPhone())) saver->PersistOptions(true);
  context.result = CVariant(kDone);
}

IAccessorBase* Count() {
  return NewReadOnlyAccessor<CAccounts>([](CAccounts& accounts) { return CVariant::FromSize(accounts.GetCount()); });
}

IAccessorBase* DefaultAccount() {
  return new Accessor(
      [](CAccounts& accounts, TAPIGetterContext& context) {
        IAccountPhone* phone = PhoneOf(accounts);
        const TRefCountPtr<CAccount> found =
            phone ? phone->FindAccountByIdent(phone->GetDefaultAccountSetting().GetValue()) : TRefCountPtr<CAccount>();
        context.result = found ? CVariant(found.Get()) : CVariant::FromPointer(nullptr);
        return true;
      },
      // Stored with the next save of the options; no event.
      [](CAccounts& accounts, TAPISetterContext& context) {
        const CAccount* account = ObjectArgument<CAccount>(context.value);
        IAccountPhone* phone = PhoneOf(accounts);
        if (!account || !phone) return false;
        phone->GetDefaultAccountSetting() = CPropertyString(account->ident.GetValue());
        return true;
      });
}

// The list of the codecs, their order and choices a new account starts with, built again at
// each read: what a client changed in an earlier read's list is not carried over.
IAccessorBase* NewAccountCodecs() {
  return NewReadOnlyAccessor<CAccounts>([](CAccounts& accounts) {
    CCodecs* codecs = accounts.NewAccountCodecs();
    return codecs ? CVariant::ScriptHandle(codecs->GetIdentity()) : CVariant::FromPointer(nullptr);
  });
}

}  // namespace

CAPIClass* GetAccountsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  CompleteAccountClass();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"count", Count());
  c->AddProperty(u"defaultAccount", DefaultAccount());
  c->AddProperty(u"newAccountCodecs", NewAccountCodecs());
  c->AddMethod(u"itemAt", new Method(&ItemAt), {IndexAt(0)});
  c->AddMethod(u"getProviders", new Method(&GetProviders));
  c->AddMethod(u"getSimilarAccount", new Method(&GetSimilarAccount), {IntegerAt<int32_t>(0)});
  c->AddMethod(u"addAccount", new CAddAccountMethod(), {IntegerAt<int32_t>(0)});
  c->AddMethod(u"checkAccount", new CCheckAccountMethod(), {IntegerAt<int32_t>(0), IntegerAt<int32_t>(4)});
  c->AddMethod(u"addAccountByProbe", new Method(&AddAccountByProbe));
  c->AddMethod(u"addAccountByXML", new Method(&AddAccountByXML));
  c->AddMethod(u"probeAccount", new Method(&ProbeAccount));
  c->AddMethod(u"removeAccount", new Method(&RemoveAccount));
  AddCommonMethods<CAccounts>(c);
  return c;
}
