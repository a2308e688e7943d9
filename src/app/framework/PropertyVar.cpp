// Variant properties and their document forms.
#include "app/framework/PropertyVar.h"

#include <jansson.h>

#include <cmath>

#include "app/framework/AppLog.h"

namespace {

// A DOUBLE is written as a JSON real (a value a JSON-RPC peer expects as a number); the
// adapters know no reals, so the JSON node is written directly. A value JSON cannot hold
// (NaN, infinity) becomes null rather than vanishing, so a result or an argument list keeps
// its shape. A real read is no value: no property takes one, and its bits taken as a number
// stored 1.9 as 1717986918.
json_t* NewReal(double d) { return std::isfinite(d) ? json_real(d) : json_null(); }

bool WriteRealChild(PropertyBag& bag, const std::u16string& name, double d) {
  json_t* object = bag.GetNode().GetJSONValue();
  if (!object || !json_is_object(object)) return false;
  return json_object_set_new(object, U16ToUTF8(name).c_str(), NewReal(d)) == 0;
}

bool WriteRealValue(PropertyBag& bag, double d) {
  json_t* node = bag.GetNode().GetJSONValue();
  if (!node) return false;
  if (json_is_array(node)) return json_array_append_new(node, NewReal(d)) == 0;
  return json_is_real(node) && std::isfinite(d) && json_real_set(node, d) == 0;
}

}  // namespace

bool WriteVariantChild(PropertyBag& bag, const std::u16string& name, const CVariant& v, int32_t typeOverride) {
  int32_t type = typeOverride ? typeOverride : v.GetType();
  switch (type) {
    case CVariant::LONG:
    case CVariant::SIZE: bag.SetValue(name, static_cast<long long>(v.GetNumber())); return true;
    case CVariant::STRING: bag.SetValue(name, v.GetText()); return true;
    case CVariant::BOOLEAN: bag.SetValue(name, v.GetNumber() != 0); return true;
    case CVariant::POINTER:
    case CVariant::SCRIPTOBJECT: {
      CPropertyBag child(bag, name, true, false);
      WriteVariantChild(child, u"type", CVariant(u"scriptObject"), CVariant::STRING);
      WriteVariantChild(child, u"scriptObject", v, CVariant::LONG);
      return true;
    }
    case CVariant::DOUBLE: return WriteRealChild(bag, name, v.GetDouble());
    default: return false;
  }
}

bool WriteVariantValue(PropertyBag& bag, const CVariant& v, int32_t typeOverride) {
  int32_t type = typeOverride ? typeOverride : v.GetType();
  switch (type) {
    case CVariant::LONG:
    case CVariant::SIZE: bag.SetValue(static_cast<long long>(v.GetNumber())); return true;
    case CVariant::STRING: bag.SetValue(v.GetText()); return true;
    case CVariant::BOOLEAN: bag.SetValue(v.GetNumber() != 0); return true;
    case CVariant::POINTER:
    case CVariant::SCRIPTOBJECT: {
      PersistentItem item = bag.AppendObject();
      CPropertyBag object(item, false);
      WriteVariantChild(object, u"type", CVariant(u"scriptObject"), CVariant::STRING);
      WriteVariantChild(object, u"scriptObject", CVariant::FromLong(static_cast<int64_t>(v.GetNumber())), CVariant::LONG);
      return true;
    }
    case CVariant::DOUBLE: return WriteRealValue(bag, v.GetDouble());
    default: return false;
  }
}

CPropertyVariant& CPropertyVariant::operator=(CPropertyVariant&& other) noexcept {
  if (this == &other) return *this;
  value_ = std::move(other.value_);
  IModifiable::operator=(other);
  return *this;
}

PropertyType CPropertyVariant::GetType() const {
  switch (value_.GetType()) {
    case CVariant::LONG:
    case CVariant::SIZE: return PropertyType::kInteger;
    case CVariant::STRING: return PropertyType::kString;
    case CVariant::BOOLEAN: return PropertyType::kBoolean;
    case CVariant::POINTER:
    case CVariant::SCRIPTOBJECT: return PropertyType::kObject;
    default: return PropertyType::kNone;
  }
}

void CPropertyVariant::ReadObjectReference(PropertyBag& node) {
  CPropertyString type;
  type.Persist(node, u"type", false, false);
  if (type.GetValue() == u"scriptObject") {
    CPropertyIntegerBase<long long> identity(0);
    identity.Persist(node, u"scriptObject", false, false);
    value_.SetNumber(static_cast<uint64_t>(identity.GetValue()));
    value_.SetType(CVariant::SCRIPTOBJECT);
  } else {
    LogApp("PropertyVar", __LINE__, eLogLevelInfo, u"Failed to load property variant - type string is invalid");
  }
}

void CPropertyVariant::Persist(PropertyBag& bag, bool save) {
  if (save) {
    if (!IsSaveDisabled()) WriteVariantValue(bag, value_, 0);
    return;
  }
  if (IsLoadDisabled()) return;
  switch (bag.GetType()) {
    case ePersistentValueInteger: {
      long long v = 0;
      bag.GetValue(v);
      value_.SetNumber(static_cast<uint64_t>(v));
      value_.SetType(CVariant::LONG);
      break;
    }
    case ePersistentValueString: {
      PersistentNode node = bag.GetNode();
      value_.SetText(node.GetValue(u""));
      value_.SetType(CVariant::STRING);
      break;
    }
    case ePersistentValueBoolean: {
      bool b = false;
      bag.GetValue(b);
      value_.SetNumber(b ? 1 : 0);
      value_.SetType(CVariant::BOOLEAN);
      break;
    }
    case ePersistentValueObject: ReadObjectReference(bag); break;
    default: break;  // a real, null or an array: no value
  }
  SetModified(true);
  SetSaveDisabled(bag.GetNoSave());
}

void CPropertyVariant::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    if (!IsSaveDisabled()) WriteVariantChild(bag, name, value_, 0);
    return;
  }
  if (IsLoadDisabled()) return;
  CPropertyBag child(bag, name, false, bag.GetNoSave());
  if (!child.IsValid()) {
    value_ = CVariant();
    return;
  }
  switch (child.GetType()) {
    case ePersistentValueInteger:
    case ePersistentValueString:
    case ePersistentValueBoolean:
    case ePersistentValueObject: {
      CPropertyBag own(child, bag.GetNoSave());
      // Read through the own-node form, which also marks modified and copies the flag.
      Persist(own, false);
      SetSaveDisabled(bag.GetNoSave());
      break;
    }
    default: break;  // a real, null or an array: no value
  }
}

void CPropertyVariantConfiguration::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    if (IsSaveDisabled()) return;
    switch (value_.GetType()) {
      case CVariant::BOOLEAN: {
        CPropertyBag child(bag, name, std::u16string(value_.GetNumber() ? u"true" : u"false"), true, bag.GetNoSave());
        child.SetAttribute(u"type", u"bool");
        break;
      }
      case CVariant::STRING: {
        CPropertyBag child(bag, name, value_.GetText(), true, bag.GetNoSave());
        child.SetAttribute(u"type", u"string");
        break;
      }
      case CVariant::LONG: {
        CPropertyBag child(bag, name, Int64ToU16(value_.GetLong()), true, bag.GetNoSave());
        child.SetAttribute(u"type", u"int");
        break;
      }
      default: break;
    }
    return;
  }
  if (IsLoadDisabled()) return;
  CPropertyBag child(bag, name, false, bag.GetNoSave());
  if (!child.IsValid()) {
    value_ = CVariant();
    return;
  }
  std::u16string type;
  if (!child.GetAttribute(u"type", type)) return;
  std::u16string text;
  if (!child.GetValue(text)) return;
  if (type == u"int") {
    ParsedInt64 p = U16ParseInt64(text);
    if (p.ok) value_ = CVariant::FromLong(p.value);
  } else if (type == u"string") {
    value_ = CVariant(text);
  } else if (type == u"bool") {
    ParsedBool p = U16ParseBool(text);
    if (p.recognised) value_ = CVariant::FromBool(p.value);
  } else {
    value_ = CVariant();
  }
  SetModified(true);
  SetSaveDisabled(bag.GetNoSave());
}
