// Fuzz target: XML parsing, navigation and writing through the wrapper; every failure must be
// one of its exceptions, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <libxml/parser.h>

#include "utils/base/xml.h"

namespace {

void Walk(const qtx::utils::XML& element, int depth) {
  if (depth > 64) return;
  element.GetName();
  element.GetInt(0);
  element.GetBool(false);
  size_t seen = 0;
  for (const qtx::utils::XML& child : element.GetChildren()) {
    if (++seen > 64) break;
    element.Has(child.GetName());
    Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    qtx::utils::XML doc;
    doc.Parse(text, XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    Walk(doc, 0);
    const std::string written = doc.ToString();
    doc.AddChild("fuzz").AddString("v", "1");
    qtx::utils::XML again;
    again.Parse(written, XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
  } catch (const qtx::utils::ExceptionBase&) {
  }
  return 0;
}
