// API objects of the plug-in rows' own: a phone with "calls", "activeCall",
// "activeConference", "permissionManager" and "optionsHID" (with "thirdPartyHID"), and calls
// whose methods are written to one shared journal. Properties are plain values the rows
// set; application thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"

namespace plugin_test {

inline CAPIClass* TestObjectClass() {
  static CAPIClass apiClass(0x7e57'0001);
  return &apiClass;
}

inline CVariant Handle(CAPIObject* object) {
  return object ? CVariant::ScriptHandle(object->GetIdentity()) : CVariant();
}

class TestObject : public CAPIObject {
 public:
  explicit TestObject(std::string name, std::vector<std::string>* journal = nullptr)
      : CAPIObject(TestObjectClass()), name_(std::move(name)), journal_(journal) {}

  void Set(const std::u16string& property, const CVariant& value) { properties_[property] = value; }
  void Set(const std::u16string& property, bool value) { properties_[property] = CVariant::FromBool(value); }
  void SetObject(const std::u16string& property, CAPIObject* object) { properties_[property] = Handle(object); }
  void Remove(const std::u16string& property) { properties_.erase(property); }
  // Methods the object knows, with the result they answer.
  void AddMethod(const std::u16string& method, CVariant result = CVariant(0)) { methods_[method] = result; }
  const CVariant& GetChangeCallback() const { return changeCallback_; }
  IAPIProviderBase* GetChangeProvider() const { return changeProvider_; }

  bool GetProperty(const std::u16string& name, TAPIGetterContext& context) override {
    auto it = properties_.find(name);
    if (it == properties_.end()) return false;
    context.result = it->second;
    return true;
  }
  bool CallMethod(const std::u16string& name, TAPIMethodContext& context) override {
    if (name == u"setChangeCallback") {
      changeCallback_ = context.arguments.empty() ? CVariant() : context.arguments[0];
      changeProvider_ = context.provider;
      return true;
    }
    auto it = methods_.find(name);
    if (it == methods_.end()) return false;
    if (journal_) {
      std::string entry = U16ToUTF8(name) + " " + name_;
      for (const CVariant& a : context.arguments) entry += " " + U16ToUTF8(a.ToString());
      journal_->push_back(entry);
    }
    context.result = it->second;
    return true;
  }

 protected:
  std::string name_;
  std::vector<std::string>* journal_;
  std::map<std::u16string, CVariant> properties_;
  std::map<std::u16string, CVariant> methods_;
  CVariant changeCallback_;
  IAPIProviderBase* changeProvider_ = nullptr;
};

// A list object: "count" and "itemAt", answering 12 past the end. With silent set, "itemAt"
// never calls its callback.
class TestList : public TestObject {
 public:
  explicit TestList(std::string name) : TestObject(std::move(name)) {}
  std::vector<CAPIObject*> items;
  bool silent = false;
  bool countUnreadable = false;

  bool GetProperty(const std::u16string& name, TAPIGetterContext& context) override {
    if (name != u"count") return TestObject::GetProperty(name, context);
    if (countUnreadable) return false;
    context.result = CVariant(static_cast<int>(items.size()));
    return true;
  }
  bool CallMethod(const std::u16string& name, TAPIMethodContext& context) override {
    if (name != u"itemAt") return TestObject::CallMethod(name, context);
    const uint64_t index = context.arguments.empty() ? ~0ull : context.arguments[0].GetNumber();
    const int code = index < items.size() ? 0 : 12;
    if (!silent && context.arguments.size() > 1)
      CAPIProviderManager::GetInstance().ExecuteCallback(
          context.provider, context.arguments[1], {CVariant(code), code == 0 ? Handle(items[index]) : CVariant()});
    context.result = CVariant(code);
    return true;
  }
};

class TestCall : public TestObject {
 public:
  TestCall(std::string name, std::vector<std::string>* journal) : TestObject(std::move(name), journal) {
    for (const char16_t* m : {u"accept", u"hangup", u"hold", u"unhold"}) AddMethod(m);
    State(false, false, false, false, false);
  }
  void State(bool incoming, bool ringing, bool established, bool hold, bool ignored) {
    Set(u"isIncoming", incoming);
    Set(u"isRinging", ringing);
    Set(u"isEstablished", established);
    Set(u"isHold", hold);
    Set(u"isIgnored", ignored);
  }
};

// The phone and what hangs off it.
struct TestPhone {
  std::vector<std::string> journal;  // call methods in the order they were called
  TestObject phone{"phone"};
  TestList calls{"calls"};
  TestObject permissions{"permissions"};
  TestObject hid{"hid"};
  TestObject thirdParty{"thirdParty"};
  TestList whitelist{"whitelist"};
  TestList blacklist{"blacklist"};
  std::vector<std::unique_ptr<TestObject>> owned;

  TestPhone() {
    phone.SetObject(u"calls", &calls);
    phone.SetObject(u"permissionManager", &permissions);
    phone.SetObject(u"optionsHID", &hid);
    phone.Set(u"activeCall", CVariant());
    phone.Set(u"activeConference", CVariant());
    permissions.AddMethod(u"check", CVariant(1));
    hid.SetObject(u"thirdPartyHID", &thirdParty);
    for (const char16_t* o : {u"useGenericHID", u"useJabraHID", u"usePlantronicsHID", u"useSennheiserHID"})
      hid.Set(o, false);
    thirdParty.SetObject(u"whitelist", &whitelist);
    thirdParty.SetObject(u"blacklist", &blacklist);
  }
  TestCall* AddCall(const std::string& name) {
    auto call = std::make_unique<TestCall>(name, &journal);
    TestCall* raw = call.get();
    owned.push_back(std::move(call));
    calls.items.push_back(raw);
    return raw;
  }
  TestObject* AddConfigured(TestList& list, const std::u16string& name, const std::u16string& path) {
    auto item = std::make_unique<TestObject>("item");
    item->Set(u"name", CVariant(name));
    item->Set(u"pluginPath", CVariant(path));
    TestObject* raw = item.get();
    owned.push_back(std::move(item));
    list.items.push_back(raw);
    return raw;
  }
};

}  // namespace plugin_test
