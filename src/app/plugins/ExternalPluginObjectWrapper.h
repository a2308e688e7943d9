// Typed views over plug-in bindings: named operations ("Accept", "GetWhitelist", "Check")
// in place of raw property and method names. Small values over a binding they do not own,
// valid while the object behind it lives. Application thread only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/plugins/ExternalPluginAPIProvider.h"

class CExternalPluginObjectWrapper {
 public:
  explicit CExternalPluginObjectWrapper(CExternalPluginAPIBinding* binding) : binding_(binding) {}
  CExternalPluginAPIBinding* GetBinding() const { return binding_; }

 protected:
  // False when unreadable.
  bool GetFlag(const std::u16string& name) const;
  std::u16string GetText(const std::u16string& name) const;
  // The method's result is non-zero; throws when the call fails.
  bool Call(const std::u16string& name, std::vector<CVariant> arguments = {}) const;

  CExternalPluginAPIBinding* binding_;  // not owned
};

// The items of a list object ("count" and "itemAt"), each the binding of its API object.
// Throws std::out_of_range when the list reports an item missing.
std::vector<CExternalPluginAPIBinding*> ReadListItems(CExternalPluginAPIBinding* list);
// One "itemAt": the item's value.
CVariant ReadListItem(CExternalPluginAPIBinding* list, int64_t index);

class CExternalPluginHIDOptions : public CExternalPluginObjectWrapper {
 public:
  using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;
  bool GetBoolean(const std::u16string& name) const { return GetFlag(name); }

  class CThirdPartyPlugin : public CExternalPluginObjectWrapper {
   public:
    using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;
    std::u16string GetName() const { return GetText(u"name"); }
    std::u16string GetPluginPath() const { return GetText(u"pluginPath"); }
  };

  class CThirdPartyPlugins : public CExternalPluginObjectWrapper {
   public:
    using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;
    std::vector<CThirdPartyPlugin> GetWhitelist() const { return GetList(u"whitelist"); }
    std::vector<CThirdPartyPlugin> GetBlacklist() const { return GetList(u"blacklist"); }

   private:
    std::vector<CThirdPartyPlugin> GetList(const std::u16string& name) const;
  };
};

class CExternalPluginCall : public CExternalPluginObjectWrapper {
 public:
  using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;
  // Answers without video.
  bool Accept() const { return Call(u"accept", {CVariant::FromBool(false)}); }
  bool Hangup() const { return Call(u"hangup"); }
  bool Hold() const { return Call(u"hold"); }
  bool Unhold() const { return Call(u"unhold"); }
  bool IsEstablished() const { return GetFlag(u"isEstablished"); }
  bool IsIncoming() const { return GetFlag(u"isIncoming"); }
  bool IsRinging() const { return GetFlag(u"isRinging"); }
  bool IsHold() const { return GetFlag(u"isHold"); }
  bool IsIgnored() const { return GetFlag(u"isIgnored"); }
};

class CExternalPluginCalls : public CExternalPluginObjectWrapper {
 public:
  using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;

  class CInvalidCallIndex : public std::runtime_error {
   public:
    CInvalidCallIndex() : std::runtime_error("Invalid call index") {}
  };

  int64_t GetCount() const;
  CExternalPluginCall ItemAt(int64_t index) const;
  // Ringing and not ignored, in the list's order.
  std::vector<CExternalPluginCall> GetRingingCalls() const;
  // On hold and established, in the list's order.
  std::vector<CExternalPluginCall> GetHeldCalls() const;
};

class CFeaturePermissionsAPIObject : public CExternalPluginObjectWrapper {
 public:
  using CExternalPluginObjectWrapper::CExternalPluginObjectWrapper;
  bool Check(const std::u16string& feature) const { return binding_ != nullptr && Call(u"check", {CVariant(feature)}); }
};
