// CPhone: the root API object. Declared here with the members the option groups use so far:
// the feature-permission manager it holds for its whole life and the message channel to
// the host application. Application thread only.
#pragma once

#include <string>
#include <vector>

#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/Variant.h"

class IApplicationHost;

class CPhone {
 public:
  explicit CPhone(IApplicationHost* application = nullptr) : application_(application) {}
  virtual ~CPhone() = default;
  CPhone(const CPhone&) = delete;
  CPhone& operator=(const CPhone&) = delete;

  CFeaturePermissionsManager& GetPermissionsManager() { return permissionsManager_; }
  // A named message to the host application; false when there is no host (RPC-server
  // mode). The channel to a host comes with the phone core, so nothing is sent yet.
  virtual bool SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) {
    return false;
  }

 protected:
  IApplicationHost* application_;  // not owned; null without a host
  CFeaturePermissionsManager permissionsManager_;
};
