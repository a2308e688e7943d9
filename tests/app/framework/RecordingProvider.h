// A provider for tests of API objects: drives properties and methods by name as a binding
// technology would, and keeps every callback it was asked to fire or run. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/APIProvider.h"
#include "app/framework/PhoneBase.h"
#include "app/framework/TextConvert.h"

class RecordingProvider : public IAPIProvider {
 public:
  struct NoBinding : IAPIBindingBase {};

  IAPIBindingBase* CreateBinding(CAPIClass*, CAPIObject*) override { return new NoBinding; }
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    if (keeps) fired.emplace_back(kind, args);
    return takes;
  }
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& args) override {
    executed.emplace_back(callback, args);
    return true;
  }
  void SetRootObject(IPhoneBase*) override {}

  std::pair<bool, CVariant> Get(CAPIObject& o, const std::u16string& name) {
    TAPIGetterContext ctx(this);
    bool ok = o.GetProperty(name, ctx);
    return {ok, ctx.result};
  }
  bool Set(CAPIObject& o, const std::u16string& name, const CVariant& v) {
    TAPISetterContext ctx(this, v);
    return o.SetProperty(name, ctx);
  }
  // The method's result; the call itself must be found.
  CVariant Call(CAPIObject& o, const std::u16string& name, std::vector<CVariant> args = {}) {
    TAPIMethodContext ctx(this, args);
    EXPECT_TRUE(o.CallMethod(name, ctx)) << "no method of that name";
    return ctx.result;
  }

  bool takes = true;  // what FireCallback answers: a consumer took the callback
  // Whether fired callbacks are kept: a phone's teardown fires the hang-ups of the calls its
  // stop ends, and kept they would hold those calls past their phone and its engine.
  bool keeps = true;
  std::vector<std::pair<uint32_t, std::vector<CVariant>>> fired;
  std::vector<std::pair<CVariant, std::vector<CVariant>>> executed;
};

// A host's sender to the shell that keeps every message as "name(arguments)" and answers
// answer.
class RecordingMessageSender : public IApplicationMessageSender {
 public:
  bool SendApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    std::string line = U16ToUTF8(name) + "(";
    for (const CVariant& a : arguments) line += U16ToUTF8(a.ToString());
    sent.push_back(line + ")");
    return answer;
  }
  std::vector<std::string> sent;
  bool answer = true;
};
