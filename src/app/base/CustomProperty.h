// CCustomProperty: one node of the typed tree in which the user interface keeps settings of
// its own (boolean, string and long values and nested subtrees under names the page
// chooses). Every node is an API object; the tree persists as typed elements inside its
// owner's section of Config.xml. Owned by the GUI options. Application thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

enum eCustomPropertyType_tag : int {
  ECUSTOM_PROPERTY_NONE = 0,
  ECUSTOM_PROPERTY_LONG = 1,
  ECUSTOM_PROPERTY_STRING = 2,
  ECUSTOM_PROPERTY_BOOLEAN = 3,
  ECUSTOM_PROPERTY_DATETIME = 4,  // a text of the file only
  ECUSTOM_PROPERTY_ENUM = 5,      // a text of the file only
  ECUSTOM_PROPERTY_TEXTENUM = 6,  // a text of the file only
  ECUSTOM_PROPERTY_SUBTREE = 7,
};

class CCustomProperty : public TRefCount, public CPersistent, public CAPIObject {
 public:
  explicit CCustomProperty(const std::u16string& name);
  ~CCustomProperty() override = default;

  // The node's value under name (nothing for a node without a value).
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  // The node with its subtree: bag is the element of the node's parent (for the root, the
  // owner's section).
  void Persist(PropertyBag& bag, bool save) override;

  bool SetBoolean(bool value);
  bool SetString(const std::u16string& text);
  bool SetLong(int64_t value);  // keeps the low 32 bits
  bool SetSubtree();
  CCustomProperty* FindChild(const std::u16string& name) const;
  CCustomProperty* FindOrAddChild(const std::u16string& name);
  void RemoveChildren(const std::u16string& name);
  void Clear();

  const std::u16string& GetName() const { return name_; }
  int GetType() const { return type_; }
  const CProperty* GetValue() const { return value_.get(); }
  // The children, newest first.
  const std::list<TRefCountPtr<CCustomProperty>>& GetChildren() const { return children_; }

  void APIAddBoolean(TAPIMethodContext& context);
  void APIAddString(TAPIMethodContext& context);
  void APIAddLong(TAPIMethodContext& context);
  void APIAddSubtree(TAPIMethodContext& context);
  void APIRemove(TAPIMethodContext& context);
  void APIGetType(TAPIMethodContext& context);
  void APIGetString(TAPIMethodContext& context);
  void APIGetLong(TAPIMethodContext& context);
  void APIGetBoolean(TAPIMethodContext& context);
  void APIFindChild(TAPIMethodContext& context);

 private:
  void Save(PropertyBag& parent);
  // Loads the children of this node from its own element.
  void LoadChildren(PropertyBag& element);

  std::unique_ptr<CProperty> value_;  // matches type_ for long, string and boolean; else none
  const std::u16string name_;
  int type_ = ECUSTOM_PROPERTY_NONE;
  std::list<TRefCountPtr<CCustomProperty>> children_;  // owned; the most recent first
};

CAPIClass* GetCustomPropertyClass(uint64_t typeKey);
