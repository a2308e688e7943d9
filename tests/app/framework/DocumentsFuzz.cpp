// Fuzz target: outside bytes as an XML and as a JSON settings document, then read through
// bags and properties the way the persistence code walks them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/PropertyVar.h"

namespace {

void Walk(PropertyBag& bag, int depth) {
  if (depth > 4) return;
  CPropertyString s;
  s.Persist(bag, u"name", false, false);
  CPropertyBoolean b;
  b.Persist(bag, u"flag", false, false);
  CPropertyIntegerBase<long long> n;
  n.Persist(bag, u"rate", false, false);
  CPropertyVariant v;
  v.Persist(bag, false);
  CPropertyVariantConfiguration c;
  c.Persist(bag, u"x", false, false);
  for (const PersistentItem& item : bag.GetAllChildren()) {
    CPropertyBag child(item, false);
    Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(text);
    CXMLParser xml;
    if (xml.Load(in)) {
      CPropertyBag root(xml, u"", false);
      Walk(root, 0);
      std::ostringstream out;
      xml.Save(out);
    }
  }
  {
    std::istringstream in(text);
    CJSONParser json;
    if (json.Load(in)) {
      CPropertyBag root(json, false);
      Walk(root, 0);
      std::ostringstream out;
      json.Save(out);
    }
  }
  return 0;
}
