// The seven methods of the RPC API: "authenticate", "getRootObject", "get", "set",
// "execute", "listProperties" and "listMethods". Each Execute runs on the application
// thread after the authentication check.
#pragma once

#include <functional>

#include "app/rpc/RPCAPIBinding.h"
#include "app/rpc/RPCMethodHandler.h"

class CRPCMethodAuthenticateHandler : public IRPCMethodHandler {
 public:
  bool NeedsAuthentication() const override { return false; }
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;
};

class CRPCMethodGetRootObjectHandler : public IRPCMethodHandler {
 public:
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;
};

class CRPCMethodGetHandler : public IRPCMethodHandler {
 public:
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;
  std::unique_ptr<CJSONRPCResponse> Failed(const CJSONRPCRequest& request, const std::u16string& why) const override;
};

class CRPCMethodSetHandler : public IRPCMethodHandler {
 public:
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;
  std::unique_ptr<CJSONRPCResponse> Failed(const CJSONRPCRequest& request, const std::u16string& why) const override;
};

class CRPCMethodExecuteHandler : public IRPCMethodHandler {
 public:
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;
};

class CRPCMethodListObjectElementsHandler : public IRPCMethodHandler {
 public:
  using ListFunction = std::function<void(const CRPCAPIBinding&, TPropertyArray<CPropertyVariant>&)>;
  explicit CRPCMethodListObjectElementsHandler(ListFunction list) : list_(std::move(list)) {}
  std::unique_ptr<CJSONRPCResponse> Execute(const CJSONRPCRequest& request, CRPCAPIProvider& provider) override;

 private:
  ListFunction list_;
};
