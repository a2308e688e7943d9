// CExternalPluginAPIProvider: the reflective API's provider for the headset plug-in host. Its
// one client, the plug-in manager, reads properties and calls methods of the phone, its
// calls, options and permission manager by name through the bindings, and receives the
// provider callbacks "phone", "call" and "conference" through script objects of its own.
// Application thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/framework/APIProvider.h"

class CExternalPluginAPIProvider;
class CExternalPluginManager;

// A script object of this provider: what a SCRIPTOBJECT handle of it runs.
class CExternalPluginScriptObject {
 public:
  virtual ~CExternalPluginScriptObject() = default;
  virtual bool Invoke(const std::vector<CVariant>& arguments) = 0;
};

// The filler of every callback entry nobody claimed.
class CStubScriptObject : public CExternalPluginScriptObject {
 public:
  bool Invoke(const std::vector<CVariant>&) override { return true; }
};

// The callback of one "itemAt": the list calls it before the method returns.
class CItemAtCallback : public CExternalPluginScriptObject {
 public:
  bool Invoke(const std::vector<CVariant>& arguments) override;
  // The item; throws std::out_of_range with the list's code, or when the list never called
  // back (nothing waits for a late answer).
  CVariant TakeValue();

 private:
  bool called_ = false;
  int64_t code_ = 0;
  CVariant value_;
};

class CExternalPluginAPIMethodCallFailedException : public std::runtime_error {
 public:
  explicit CExternalPluginAPIMethodCallFailedException(const std::string& text) : std::runtime_error(text) {}
};

class CExternalPluginAPIBinding : public IAPIBindingBase {
 public:
  CExternalPluginAPIBinding(CExternalPluginAPIProvider* provider, CAPIObject* object)
      : provider_(provider), object_(object) {}

  // Empty when the property cannot be read; never throws.
  CVariant GetProperty(const std::u16string& name) const;
  // The binding of the API object the property holds, or null.
  CExternalPluginAPIBinding* GetObjectProperty(const std::u16string& name) const;
  // Follows the names from this binding; null where the walk breaks, this for no names.
  CExternalPluginAPIBinding* GetObjectByPath(const std::vector<std::u16string>& names);
  // Throws CExternalPluginAPIMethodCallFailedException on failure or an unknown name.
  CVariant CallMethod(const std::u16string& name, std::vector<CVariant> arguments);
  void SetChangeCallback(const CVariant& scriptObject);
  CAPIObject* GetObject() const { return object_; }
  CExternalPluginAPIProvider* GetProvider() const { return provider_; }

 private:
  CExternalPluginAPIProvider* provider_;  // not owned
  CAPIObject* object_;                    // not owned; owns this binding
};

class CExternalPluginAPIProvider : public IAPIProvider {
 public:
  CExternalPluginAPIProvider();
  ~CExternalPluginAPIProvider() override;

  IAPIBindingBase* CreateBinding(CAPIClass* apiClass, CAPIObject* object) override;
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) override;
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) override;
  void SetRootObject(IPhoneBase* root) override;
  // False when the root has no binding of this provider (nothing changes then).
  bool SetRoot(CAPIObject* root);

  CExternalPluginAPIBinding* FindBinding(const CAPIObject* object);
  CExternalPluginAPIBinding* FindBinding(const CVariant& value);

  // A SCRIPTOBJECT handle that runs the object through ExecuteCallback while it is
  // registered; handles of other providers or stale ones run nothing.
  CVariant Register(const std::shared_ptr<CExternalPluginScriptObject>& object);
  void Unregister(const CVariant& handle);
  // The entry of a provider callback (0 "phone", 1 "call", 6 "conference").
  void SetCallbackEntry(uint32_t kind, std::shared_ptr<CExternalPluginScriptObject> object);

  CExternalPluginManager* GetManager() const { return manager_.get(); }
  CExternalPluginAPIBinding* GetRoot() const { return root_; }

 private:
  std::shared_ptr<CStubScriptObject> stub_;
  CExternalPluginAPIBinding* root_ = nullptr;  // not owned
  std::array<std::shared_ptr<CExternalPluginScriptObject>, eAPICallbackCount> entries_;
  std::unordered_map<uint64_t, std::weak_ptr<CExternalPluginScriptObject>> scriptObjects_;
  uint64_t nextHandle_ = 1;
  std::unique_ptr<CExternalPluginManager> manager_;
};
