// One entry of the feature tree (CFeaturePermission) and the persisted list that holds the
// top level and every entry's children (CFeaturePermissions). An entry is usable when it and
// every entry above it are present and enabled. Application thread only.
#pragma once

#include <climits>
#include <string>

#include "app/features/CodecEnum.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

// A presentation hint only: nothing in the system decides on it.
enum ePermissionMode_tag : int {
  ePermissionModeRestriction = 0,
  ePermissionModeNormal = 1,
  ePermissionModeHide = 2,
  ePermissionModeAdvertize = 3,
};

struct CPropertyPermissionModeStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertyPermissionMode =
    TPropertyTextEnum<CPropertyPermissionModeStrings, ePermissionMode_tag, (ePermissionMode_tag)0>;

class CFeaturePermission;

class CFeaturePermissions : public TPersistentRefCountPtrVector<CFeaturePermission> {
 public:
  CFeaturePermissions() = default;
  CFeaturePermissions(const CFeaturePermissions&) = delete;
  CFeaturePermissions& operator=(const CFeaturePermissions&) = delete;

  // Depth first, pre-order over this list and every descendant; exact UTF-16 match.
  TRefCountPtr<CFeaturePermission> FindByName(const std::u16string& name) const;
  TRefCountPtr<CFeaturePermission> FindByCodecID(int codecId) const;
  TRefCountPtr<CFeaturePermission> Add(CFeaturePermission* entry);
  // The entry goes to parent's children when a parent is given, to this list otherwise.
  TRefCountPtr<CFeaturePermission> CreatePermission(const std::u16string& name, bool present, bool enabled,
                                                    ePermissionMode_tag mode, CFeaturePermission* parent);

  using CPersistent::Persist;
  // Repeated "feature" elements; loading only updates entries that already exist.
  void Persist(PropertyBag& bag, bool save) override;
  bool IsModified() const override;
  void SetModified(bool modified) override;
};

class CFeaturePermission : public TRefCount, public CPersistent, public CAPIObject, public IResettable {
 public:
  CFeaturePermission();
  CFeaturePermission(const std::u16string& name, bool present, bool enabled, ePermissionMode_tag mode,
                     CFeaturePermission* parent);
  ~CFeaturePermission() override = default;

  void SetCodecAttributes(CodecEnum_tag codecId, int priority, bool enabledByDefault);
  // This entry and every entry above it present and enabled.
  bool IsEnabled() const;
  TRefCountPtr<CFeaturePermission> FindByName(const std::u16string& name) const { return children.FindByName(name); }
  TRefCountPtr<CFeaturePermission> FindByCodecID(int codecId) const { return children.FindByCodecID(codecId); }
  TRefCountPtr<CFeaturePermission> AddChild(CFeaturePermission* entry) { return children.Add(entry); }

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  bool IsModified() const override;
  void SetModified(bool modified) override;

  const std::u16string& GetName() const { return name.GetValue(); }
  CFeaturePermission* GetParent() const { return parent_; }
  int GetCodecId() const { return static_cast<int>(codecId.GetValue()); }
  int GetPriority() const { return priority.GetValue(); }
  bool IsCodecDefaultEnabled() const { return codecDefaultEnabled; }
  const CFeaturePermissions& GetChildren() const { return children; }

  CPropertyString name;  // lower-case identifier, unique in the catalogue
  CPropertyBoolean present;
  CPropertyBoolean enabled;
  CPropertyPermissionMode mode;
  TPropertyEnum<CodecEnum_tag, (CodecEnum_tag)0> codecId;  // -1 for entries without a codec
  CPropertyIntegerBase<int> priority;                        // INT_MAX for entries without a codec
  bool codecDefaultEnabled = false;                          // neither persisted nor shown
  CFeaturePermissions children;

 private:
  void ClearCodecAttributes();
  CFeaturePermission* parent_ = nullptr;  // not counted: the parent's list holds this entry
};

CAPIClass* GetFeaturePermissionClass(uint64_t typeKey);
