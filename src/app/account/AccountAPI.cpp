// The account methods of the API: each checks its arguments (2 too few, 3 a wrong type or
// value; no callback then), runs the account operation and leaves the result code.
#include "app/account/AccountAPI.h"

#include <vector>

#include "app/account/Account.h"
#include "app/account/AccountCallPhone.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"

namespace {

enum : int { kDone = 0, kNotDone = 1 };

// The dialling methods' ending: the callback with (0, the call) or (1, empty), then the
// same code as the result.
void ReportCall(CAccount& account, TAPIMethodContext& context, const CVariant& callback,
                const TRefCountPtr<CCall>& call) {
  const int code = call ? kDone : kNotDone;
  IAccountCallPhone* phone = GetAccountCallPhone(account.GetPhone());
  std::vector<CVariant> arguments{CVariant(code), call && phone ? phone->GetCallValue(call.Get()) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, callback, arguments);
  context.result = CVariant(code);
}

void CreateCall(CAccount& account, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::BOOLEAN})) return;
  if (!context.CheckArgumentsOrFail(4)) return;
  const std::vector<CVariant>& args = context.arguments;
  if (args[3].GetType() != CVariant::SCRIPTOBJECT || args[0].GetText().empty()) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const CVariant callback = args[3];
  ReportCall(account, context, callback, account.CreateCall(args[0].GetText(), args[2], args[1].GetBool()));
}

// (contact, number, video, user data, callback): the call carries the contact.
void CreateCallUsingContact(CAccount& account, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(3, {CVariant::SCRIPTOBJECT, CVariant::STRING, CVariant::BOOLEAN})) return;
  if (!context.CheckArgumentsOrFail(5)) return;
  const std::vector<CVariant>& args = context.arguments;
  IAccountCallPhone* phone = GetAccountCallPhone(account.GetPhone());
  ICallContactObject* contact = phone != nullptr ? phone->FindCallContact(args[0]) : nullptr;
  if (args[4].GetType() != CVariant::SCRIPTOBJECT || args[1].GetText().empty() || contact == nullptr) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const CVariant callback = args[4];
  ReportCall(account, context, callback,
             account.CreateCallWithContact(contact, args[1].GetText(), args[3], args[2].GetBool()));
}

void CheckVoiceMail(CAccount& account, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2)) return;
  if (context.arguments[1].GetType() != CVariant::SCRIPTOBJECT) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const CVariant callback = context.arguments[1];
  ReportCall(account, context, callback, account.CheckVoiceMail(context.arguments[0]));
}

int Code(bool done) { return done ? kDone : kNotDone; }

// A method without arguments that answers whether the operation was done.
template <class F>
IMethodBase* Answering(F operation) {
  return new CMethod<CAccount>([operation](CAccount& account, TAPIMethodContext& context) {
    context.result = CVariant(Code(operation(account)));
  });
}

// A method without arguments that always answers 0.
template <class F>
IMethodBase* AlwaysDone(F operation) {
  return new CMethod<CAccount>([operation](CAccount& account, TAPIMethodContext& context) {
    operation(account);
    context.result = CVariant(kDone);
  });
}

// Checks the texts and does nothing else: the provider requests are started only by the
// phone's own flows, never through this method.
IMethodBase* TextsChecked(size_t count) {
  return new CMethod<CAccount>([count](CAccount&, TAPIMethodContext& context) {
    const int checked = count == 1 ? context.CheckArguments(1, {CVariant::STRING})
                                   : context.CheckArguments(2, {CVariant::STRING, CVariant::STRING});
    context.result = CVariant(checked == eAPIResultSuccess ? kNotDone : checked);
  });
}

// "apply": the result stays empty. A SIP server, outbound proxy or user name that cannot be
// taken fails the method with why, naming the field: the error a client is answered with.
class CApplyMethod final : public IMethodBase {
 public:
  bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const override {
    auto* account = dynamic_cast<CAccount*>(object);
    if (account == nullptr) return false;
    std::u16string why;
    if (account->UpdateOptions(false, &why)) return true;
    context.errorText = why;
    return false;
  }
};

void AddMethods(CAPIClass* c) {
  c->AddMethod(u"createCall", new CMethod<CAccount>(&CreateCall));
  c->AddMethod(u"createCallUsingContact", new CMethod<CAccount>(&CreateCallUsingContact));
  c->AddMethod(u"checkVoiceMail", new CMethod<CAccount>(&CheckVoiceMail));
  c->AddMethod(u"apply", new CApplyMethod());
  // Through the API the user decides: "register" lifts an earlier "unregister", and
  // "unregister" keeps the list-wide registrations away until "register" comes.
  c->AddMethod(u"register", Answering([](CAccount& a) {
                 a.registrationWish = CAccount::eWishRegister;
                 return a.Register(true);
               }));
  c->AddMethod(u"unregister", Answering([](CAccount& a) {
                 a.registrationWish = CAccount::eWishNeverRegister;
                 return a.Unregister();
               }));
  c->AddMethod(u"cancel", AlwaysDone([](CAccount& a) { a.Cancel(true); }));
  c->AddMethod(u"isContactAssigned", Answering([](CAccount& a) { return a.IsContactAssigned(); }));
  c->AddMethod(u"startCallRateRetrival", TextsChecked(1));
  c->AddMethod(u"sendCallQualityRating", TextsChecked(2));
  c->AddMethod(u"updateNewCount", Answering([](CAccount& a) { return a.QueryHistoryNewCount(); }));
  c->AddMethod(u"deleteHistory", Answering([](CAccount& a) { return a.DeleteHistory(); }));
  c->AddMethod(u"historyChangeStatus", new CMethod<CAccount>([](CAccount& a, TAPIMethodContext& context) {
                 int32_t status = 0;
                 if (!context.CheckArgumentsOrFail(1, {CVariant::LONG}) || !context.IntegerArgument(0, status)) return;
                 context.result = CVariant(Code(a.ChangeHistoryStatus(status)));
               }), {IntegerAt<int32_t>(0)});
  // Sent from the account's options whatever its protocol.
  c->AddMethod(u"httpPhoneControlAnswer", AlwaysDone([](CAccount& a) { a.HTTPControlAnswer(); }));
  c->AddMethod(u"httpPhoneControlHangup", AlwaysDone([](CAccount& a) { a.HTTPControlHangup(); }));
}

}  // namespace

void CompleteAccountClass() {
  static bool done = false;
  if (done) return;
  done = true;
  AddMethods(GetAccountClass(APITypeKey<CAccount>()));
}
