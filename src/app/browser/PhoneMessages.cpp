// Conversion of message arguments to and from the user messages' GVariant tuples.
#include "app/browser/PhoneMessages.h"

#include <cstring>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace browser {
namespace {
constexpr const char* kSource = "CEF3Application";

std::u16string Number(int64_t value) { return UTF8ToU16(std::to_string(value)); }
}  // namespace

GVariant* ArgumentsToTuple(const std::vector<CVariant>& arguments) {
  std::vector<GVariant*> entries;
  entries.reserve(arguments.size());
  for (const CVariant& value : arguments) {
    GVariant* entry = nullptr;
    switch (value.GetType()) {
      case CVariant::LONG:
      case CVariant::SIZE:
        entry = g_variant_new_int32(static_cast<int32_t>(static_cast<uint32_t>(value.GetNumber())));
        break;
      case CVariant::STRING: {
        std::string text = U16ToUTF8(value.GetText());
        text.resize(std::strlen(text.c_str()));  // up to the first NUL
        entry = g_variant_new_string(text.c_str());
        break;
      }
      case CVariant::BOOLEAN: entry = g_variant_new_boolean(value.GetBool()); break;
      case CVariant::DOUBLE: entry = g_variant_new_double(value.GetDouble()); break;
      default: break;
    }
    if (!entry) {
      LogApp(kSource, __LINE__, eLogLevelDebug, u"Unhanlded message parameter = ", Number(value.GetType()));
      for (GVariant* made : entries) g_variant_unref(g_variant_ref_sink(made));
      return nullptr;
    }
    entries.push_back(entry);
  }
  return g_variant_new_tuple(entries.data(), entries.size());
}

std::vector<CVariant> TupleToArguments(GVariant* tuple) {
  std::vector<CVariant> arguments;
  if (!tuple || !g_variant_is_of_type(tuple, G_VARIANT_TYPE_TUPLE)) return arguments;
  const gsize count = g_variant_n_children(tuple);
  for (gsize i = 0; i < count; ++i) {
    GVariant* entry = g_variant_get_child_value(tuple, i);
    const GVariantType* type = g_variant_get_type(entry);
    bool known = true;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
      arguments.emplace_back(UTF8ToU16(g_variant_get_string(entry, nullptr)));
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) {
      arguments.push_back(CVariant::FromLong(g_variant_get_int32(entry)));
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
      arguments.push_back(CVariant::FromBool(g_variant_get_boolean(entry)));
    } else {
      known = false;
      LogApp(kSource, __LINE__, eLogLevelDebug, u"Unhanlded message parameter ",
             UTF8ToU16(g_variant_get_type_string(entry)));
    }
    g_variant_unref(entry);
    if (!known) break;
  }
  return arguments;
}

}  // namespace browser
