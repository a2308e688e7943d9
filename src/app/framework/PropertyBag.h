// PropertyBag: the cursor on one node of a settings document (an XML element or a JSON
// value) through which every object's Persist(PropertyBag&, bool) reads and writes. Bags and
// their document are used by one thread at a time; the parser must outlive its bags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/PersistentNode.h"

class CXMLParser;
class CJSONParser;

struct PersistentItem {
  TRefCountPtr<IPersistentWrapper> adapter;
  PersistentNode node;
};

class PropertyBag {
 public:
  PropertyBag() = default;
  PropertyBag(const PropertyBag&) = default;
  PropertyBag& operator=(const PropertyBag&) = default;
  virtual ~PropertyBag() = default;

  // Own value of the node.
  virtual bool SetValue(const std::u16string& text);
  virtual bool GetValue(std::u16string& text);
  virtual bool SetValue(long long value);
  virtual bool GetValue(int& value);
  virtual bool GetValue(long long& value);
  virtual bool SetValue(bool value);
  virtual bool GetValue(bool& value);
  // Named text child; a child is added at every call.
  virtual bool SetValue(const std::u16string& name, const std::u16string& text) = 0;
  virtual bool GetValue(const std::u16string& name, std::u16string& text) = 0;

  // Overloads that keep a text literal from binding to the bool forms.
  bool SetValue(const char16_t* text) { return SetValue(std::u16string(text)); }
  bool SetValue(int value) { return SetValue(static_cast<long long>(value)); }
  bool SetValue(const std::u16string& name, const char16_t* text) { return SetValue(name, std::u16string(text)); }
  bool SetValue(const std::u16string& name, int value) { return SetValue(name, static_cast<long long>(value)); }

  bool SetValue(const std::u16string& name, long long value);
  bool SetValue(const std::u16string& name, bool value);
  bool GetValue(const std::u16string& name, int& value);
  bool GetValue(const std::u16string& name, long long& value);
  bool GetValue(const std::u16string& name, bool& value);

  bool SetAttribute(const std::u16string& name, const std::u16string& value);
  bool GetAttribute(const std::u16string& name, std::u16string& value) const;

  PersistentNode GetNode() const { return node_; }
  bool IsValid() const { return node_.IsValid(); }
  bool GetNoSave() const { return noSave_; }
  const TRefCountPtr<IPersistentWrapper>& GetAdapter() const { return adapter_; }
  std::vector<PersistentItem> GetChildren(const std::u16string& name) const;
  std::vector<PersistentItem> GetAllChildren() const;
  void RemoveAllChildren();
  PersistentItem AppendObject();
  ePersistentValueType_tag GetType() const;

 protected:
  // Stands the bag on node, with a new adapter made for it.
  void StandOn(const PersistentNode& node);
  PersistentItem FirstChild(const std::u16string& name) const;
  TRefCountPtr<IPersistentWrapper> adapter_;  // adds children under node_
  PersistentNode node_;
  bool noSave_ = false;  // copied into the save-disabled flag of properties loaded here
};

class CPropertyBag : public PropertyBag {
 public:
  CPropertyBag(CXMLParser& document, const std::u16string& rootName, bool noSave);
  CPropertyBag(CJSONParser& document, bool noSave);
  CPropertyBag(const PropertyBag& other, bool noSave);
  CPropertyBag(PropertyBag& parent, const std::u16string& name, bool create, bool noSave);
  CPropertyBag(PropertyBag& parent, const std::u16string& name, const std::u16string& text, bool create, bool noSave);
  CPropertyBag(const PersistentItem& item, bool noSave);
  CPropertyBag(const PersistentItem& item, size_t index, const std::u16string& name, bool create, bool noSave);

  using PropertyBag::GetValue;
  using PropertyBag::SetValue;
  bool SetValue(const std::u16string& name, const std::u16string& text) override;
  bool GetValue(const std::u16string& name, std::u16string& text) override;

 protected:
  CPropertyBag() = default;
};

// A bag over a JSON array: own-value writes append elements, own-value reads are refused.
class CPropertyArrayElement : public CPropertyBag {
 public:
  explicit CPropertyArrayElement(const PersistentItem& item);
  CPropertyArrayElement(const PropertyBag& array, size_t index, bool noSave);

  using CPropertyBag::GetValue;
  using CPropertyBag::SetValue;
  bool SetValue(const std::u16string& text) override;
  bool GetValue(std::u16string& text) override;
  bool SetValue(long long value) override;
  bool GetValue(int& value) override;
  bool GetValue(long long& value) override;
  bool SetValue(bool value) override;
  bool GetValue(bool& value) override;
};
