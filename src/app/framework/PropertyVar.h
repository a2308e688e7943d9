// Variant properties: CPropertyVariant persists a CVariant in the document node's own kind
// (JSON-RPC values), CPropertyVariantConfiguration as element text with a "type" attribute
// (options file). Object identities read back are plain numbers, never live objects.
#pragma once

#include <string>

#include "app/framework/Property.h"

class CPropertyVariant : public CProperty {
 public:
  CPropertyVariant() = default;
  explicit CPropertyVariant(const CVariant& value) : value_(value) {}
  CPropertyVariant& operator=(CPropertyVariant&& other) noexcept;

  const CVariant& GetValue() const { return value_; }
  void SetValue(const CVariant& v) { value_ = v; }
  CVariant ToVariant() const { return value_; }

  PropertyType GetType() const override;
  void Persist(PropertyBag& bag, bool save) override;
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  void Reset() override {}

 private:
  void ReadObjectReference(PropertyBag& node);
  CVariant value_;
};

class CPropertyVariantConfiguration : public CProperty {
 public:
  CPropertyVariantConfiguration() = default;
  explicit CPropertyVariantConfiguration(const CVariant& value) : value_(value) {}

  const CVariant& GetValue() const { return value_; }
  void SetValue(const CVariant& v) { value_ = v; }
  CVariant ToVariant() const { return value_; }

  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  void Reset() override { value_ = CVariant(); }

 private:
  CVariant value_;
};

// Type override 0 means the variant's own type; true when the type is one that is written.
bool WriteVariantChild(PropertyBag& bag, const std::u16string& name, const CVariant& value, int32_t typeOverride);
bool WriteVariantValue(PropertyBag& bag, const CVariant& value, int32_t typeOverride);
