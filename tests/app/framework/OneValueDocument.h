// A settings document with one section holding one value, for the rows that save and load
// document files.
#pragma once

#include <string>

#include "app/framework/Persistent.h"
#include "app/framework/TextConvert.h"

struct OneValueSection : CPersistent {
  using CPersistent::Persist;
  CPropertyString value;
  void Persist(PropertyBag& bag, bool save) override { value.Persist(bag, u"value", save, false); }
};

struct OneValueDocument : CPersistent {
  using CPersistent::Persist;
  OneValueSection section;
  void Persist(PropertyBag& bag, bool save) override { section.Persist(bag, u"section", save, false); }
  void Set(const std::string& value) { section.value = CPropertyString(UTF8ToU16(value)); }
  std::string Value() const { return U16ToUTF8(section.value.GetValue()); }
};
