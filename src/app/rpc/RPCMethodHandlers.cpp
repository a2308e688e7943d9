// The method handlers, the common params validation and the method table.
#include "app/rpc/RPCMethodHandlers.h"

#include <utility>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/rpc/RPCAPIProvider.h"

namespace {

constexpr const char* kSource = "RPCMethodHandlers";

using Exception = IRPCMethodHandler::ParametersValidationException;

const CVariant& Param(const CJSONRPCRequest& request, size_t index) {
  return request.GetParams().GetAt(index)->GetValue();
}

// Count, then the types of the leading params, then the object of params[0] when it is one.
CRPCAPIBinding* Validate(const CJSONRPCRequest& request, CRPCAPIProvider& provider, size_t count,
                         std::initializer_list<int32_t> types, bool object) {
  if (request.GetParams().GetCount() < count) throw Exception(u"Invalid argument count.");
  size_t i = 0;
  for (int32_t type : types)
    if (Param(request, i++).GetType() != type) throw Exception(u"Invalid argument type.");
  if (!object) return nullptr;
  CRPCAPIBinding* binding = GetRPCBinding(Param(request, 0).GetNumber(), &provider);
  if (!binding) throw Exception(u"Invalid API object.");
  return binding;
}

std::unique_ptr<CJSONRPCResponse> Result(const CJSONRPCRequest& request, const CVariant& value) {
  auto response = std::make_unique<CJSONRPCResponseScalar>(request);
  response->SetResult(value);
  return response;
}

std::unique_ptr<CJSONRPCResponse> Error(const CJSONRPCRequest& request, int code, const std::u16string& message,
                                        const std::u16string& data = u"") {
  auto response = std::make_unique<CJSONRPCResponseScalar>(request);
  response->SetError(code, message, data);
  return response;
}

}  // namespace

void IRPCMethodHandler::Handle(const CJSONRPCRequest& request, CRPCAPIProvider& provider) {
  if (std::unique_ptr<CJSONRPCResponse> response = Answer(request, provider)) provider.SendAnswer(std::move(response));
}

std::unique_ptr<CJSONRPCResponse> IRPCMethodHandler::Answer(const CJSONRPCRequest& request,
                                                            CRPCAPIProvider& provider) {
  std::unique_ptr<CJSONRPCResponse> response;
  if (NeedsAuthentication() && !provider.IsAuthenticated()) {
    response = Error(request, eJSONRPCAccessDenied, u"Access denied.");
  } else {
    try {
      response = Execute(request, provider);
    } catch (const ParametersValidationException& e) {
      response = Error(request, eJSONRPCInvalidParams, e.GetMessage());
    } catch (const std::exception& e) {
      // An API object's failure must not end the application thread's job unanswered.
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"RPC API Provider - Method failed : ", request.GetMethod(), u", ", e.what()));
      response = Error(request, eJSONRPCExecuteFailed, u"Error executing method : ");
    }
    // Whatever the call made of the callback's false, the client is told the request failed
    // before its connection closes.
    if (response && provider.HasCallbackTimedOut()) response = Failed(request, u"A callback was not answered in time.");
  }
  return response;
}

std::unique_ptr<CJSONRPCResponse> IRPCMethodHandler::Failed(const CJSONRPCRequest& request,
                                                            const std::u16string& why) const {
  return Error(request, eJSONRPCExecuteFailed, u"Error executing method : " + why);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodGetHandler::Failed(const CJSONRPCRequest& request,
                                                               const std::u16string& why) const {
  return Error(request, eJSONRPCGetterFailed, u"Failed to execute getter : " + why);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodSetHandler::Failed(const CJSONRPCRequest& request,
                                                               const std::u16string& why) const {
  // The message stays as clients match it; a setter's reason, when it gave one, goes beside it.
  return Error(request, eJSONRPCSetterFailed, u"Could not set the value", why);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodAuthenticateHandler::Execute(const CJSONRPCRequest& request,
                                                                         CRPCAPIProvider& provider) {
  Validate(request, provider, 1, {CVariant::STRING}, false);
  return Result(request, CVariant::FromBool(provider.Authenticate(Param(request, 0).GetText())));
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodGetRootObjectHandler::Execute(const CJSONRPCRequest& request,
                                                                          CRPCAPIProvider& provider) {
  CRPCAPIBinding* root = provider.GetRootBinding();
  if (!root) return Error(request, eJSONRPCRootBindingNotFound, u"Root binding not found.");
  return Result(request, CVariant::ScriptHandle(root->GetObject()->GetIdentity()));
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodGetHandler::Execute(const CJSONRPCRequest& request,
                                                                CRPCAPIProvider& provider) {
  CRPCAPIBinding* binding = Validate(request, provider, 2, {CVariant::SCRIPTOBJECT, CVariant::STRING}, true);
  const std::u16string& name = Param(request, 1).GetText();
  if (const CVariant* constant = binding->FindConstant(name)) return Result(request, *constant);
  TAPIGetterContext context(&provider);
  if (!binding->GetObject()->GetProperty(name, context)) return Failed(request, context.errorText);
  return Result(request, context.result);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodSetHandler::Execute(const CJSONRPCRequest& request,
                                                                CRPCAPIProvider& provider) {
  CRPCAPIBinding* binding = Validate(request, provider, 3, {CVariant::SCRIPTOBJECT, CVariant::STRING}, true);
  TAPISetterContext context(&provider, Param(request, 2));
  if (!binding->GetObject()->SetProperty(Param(request, 1).GetText(), context))
    return Failed(request, context.errorText);
  return Result(request, context.value);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodExecuteHandler::Execute(const CJSONRPCRequest& request,
                                                                    CRPCAPIProvider& provider) {
  CRPCAPIBinding* binding = Validate(request, provider, 2, {CVariant::SCRIPTOBJECT, CVariant::STRING}, true);
  std::vector<CVariant> arguments;
  for (size_t i = 2; i < request.GetParams().GetCount(); ++i) arguments.push_back(Param(request, i));
  TAPIMethodContext context(&provider, std::move(arguments));
  if (provider.CanAnswerLater())
    context.OfferLaterAnswer([&provider, &request] { return provider.AnswerLater(request); },
                             [p = &provider](std::function<void()> job) { p->PostLaterJob(std::move(job)); });
  const bool called = binding->GetObject()->CallMethod(Param(request, 1).GetText(), context);
  if (context.answeredLater) return nullptr;  // the method answers through its later call
  if (!called) return Error(request, eJSONRPCExecuteFailed, u"Error executing method : " + context.errorText);
  if (!context.refusal.empty()) return Error(request, eJSONRPCLimitReached, context.refusal);
  return Result(request, context.result);
}

std::unique_ptr<CJSONRPCResponse> CRPCMethodListObjectElementsHandler::Execute(const CJSONRPCRequest& request,
                                                                               CRPCAPIProvider& provider) {
  CRPCAPIBinding* binding = Validate(request, provider, 1, {CVariant::SCRIPTOBJECT}, true);
  TPropertyArray<CPropertyVariant> names;
  list_(*binding, names);
  auto response = std::make_unique<CJSONRPCResponseArray>(request);
  response->SetResult(std::move(names));
  return response;
}

IRPCMethodHandler* FindRPCMethodHandler(const std::u16string& method) {
  static const std::vector<std::pair<std::u16string, std::unique_ptr<IRPCMethodHandler>>> table = [] {
    std::vector<std::pair<std::u16string, std::unique_ptr<IRPCMethodHandler>>> t;
    t.emplace_back(u"execute", std::make_unique<CRPCMethodExecuteHandler>());
    t.emplace_back(u"get", std::make_unique<CRPCMethodGetHandler>());
    t.emplace_back(u"set", std::make_unique<CRPCMethodSetHandler>());
    t.emplace_back(u"listProperties", std::make_unique<CRPCMethodListObjectElementsHandler>(&CRPCAPIBinding::ListProperties));
    t.emplace_back(u"listMethods", std::make_unique<CRPCMethodListObjectElementsHandler>(&CRPCAPIBinding::ListMethods));
    t.emplace_back(u"getRootObject", std::make_unique<CRPCMethodGetRootObjectHandler>());
    t.emplace_back(u"authenticate", std::make_unique<CRPCMethodAuthenticateHandler>());
    return t;
  }();
  for (const auto& entry : table)
    if (entry.first == method) return entry.second.get();
  return nullptr;
}
