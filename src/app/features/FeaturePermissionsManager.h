// CFeaturePermissionsManager: owns the whole feature tree, built from the fixed catalogue at
// construction, and answers for every component whether a named feature may be used. The
// phone holds one for its whole life. Application thread only.
#pragma once

#include <string>

#include "app/features/FeaturePermission.h"

class IFeaturePermissionChecker {
 public:
  virtual bool IsFeatureEnabled(const std::u16string& name) = 0;

 protected:
  ~IFeaturePermissionChecker() = default;
};

class CFeaturePermissionsManager : public CFeaturePermissions, public CAPIObject, public IFeaturePermissionChecker {
 public:
  CFeaturePermissionsManager();
  ~CFeaturePermissionsManager() override;

  // Present and enabled together with every entry above it; unknown names answer false.
  bool IsFeatureEnabled(const std::u16string& name) override;

  // API methods.
  void MethodCheck(TAPIMethodContext& context);
  void MethodFind(TAPIMethodContext& context);
  void MethodSaveToFile(TAPIMethodContext& context);

 private:
  void BuildCatalogue();
};

CAPIClass* GetFeaturePermissionsManagerClass(uint64_t typeKey);
