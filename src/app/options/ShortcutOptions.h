// The user's keyboard shortcuts on the phone side: CShortcut, the API object of one shortcut,
// and CShortcutOptions, the list of them that is the section "shortcuts" of Config.xml, the
// phone's "optionsShortcut", and the sender that keeps the shell's detector in step with the
// enabled ones. Application thread only.
#pragma once

#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIObject.h"
#include "app/framework/PhoneBase.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/options/Shortcut.h"

class CShortcut : public CShortcutBase, public CAPIObject, public CPersistent, public TRefCount {
 public:
  // Global and enabled false; throws the invalid_argument of CShortcutBase.
  CShortcut(const CShortcutKeyCombination& combination, const CVariant& action);

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
};

CAPIClass* GetShortcutClass(uint64_t typeKey);

class CShortcutOptions : public TPersistentRefCountPtrVector<CShortcut>, public CAPIObject {
 public:
  // The API method codes beyond the argument check's.
  enum eResult_tag { kDone = 0, kAlreadyListed = 1, kNotAcceptable = 3, kNoItem = 12 };

  // With the feature "shortcuts" enabled and a sender, tells the shell to start its detector.
  CShortcutOptions(IFeaturePermissionChecker& permissions, IApplicationMessageSender* sender);

  using CPersistent::Persist;
  // Repeated "shortcut" elements. A load replaces the list.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override { TPersistentRefCountPtrVector<CShortcut>::Reset(); }
  // "shortcutunregisterall", then (feature enabled) "shortcutregister" for each enabled
  // shortcut in list order.
  bool Apply();
  void UnregisterAllShortcuts();
  void RegisterShortcut(const CShortcut& shortcut);

  // The entry for one stored "shortcut", or none (logged) for a duplicate or a bad entry.
  TRefCountPtr<CShortcut> LoadShortcut(PropertyBag& bag);
  // The first listed shortcut with that combination, or null.
  CShortcut* FindByCombination(const CShortcutKeyCombination& combination) const;

  void MethodItemAt(TAPIMethodContext& context);
  void MethodAddShortcut(TAPIMethodContext& context);
  void MethodRemoveShortcut(TAPIMethodContext& context);
  void MethodApply(TAPIMethodContext& context);

 private:
  void Send(const char16_t* name, const std::vector<CVariant>& arguments);

  IFeaturePermissionChecker& permissions_;  // the phone's
  IApplicationMessageSender* sender_;       // not owned, may be null
};

CAPIClass* GetShortcutOptionsClass(uint64_t typeKey);
