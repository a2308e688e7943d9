// CVariant's text form and equality.
#include "app/framework/Variant.h"

#include <atomic>
#include <cstdio>

#include "app/framework/TextConvert.h"

uint64_t IVariantAPIObjectBase::NextIdentity() {
  // 0 names no object; 64 bits do not wrap within a run.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::u16string CVariant::ToString() const {
  std::string s;
  switch (type_) {
    case EMPTY: s = "(EMPTY)"; break;
    case LONG: s = "(LONG)" + std::to_string(static_cast<int64_t>(number_)); break;
    case SIZE: s = "(SIZE)" + std::to_string(number_); break;
    case STRING: return u"(STRING)" + text_;
    case BOOLEAN: s = "(BOOLEAN)" + std::to_string(static_cast<int64_t>(number_)); break;
    case POINTER: s = "(POINTER)" + std::to_string(number_); break;
    case SCRIPTOBJECT: s = "(SCRIPTOBJECT)" + std::to_string(number_); break;
    case DOUBLE: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f", GetDouble());
      s = std::string("(DOUBLE)") + buf;
      break;
    }
    default: s = "(UNKNOWN)"; break;
  }
  return UTF8ToU16(s);
}

bool CVariant::operator==(const CVariant& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case STRING: return text_ == other.text_;
    case BOOLEAN: return (number_ != 0) == (other.number_ != 0);
    case DOUBLE: return GetDouble() == other.GetDouble();
    case LONG:
    case SIZE:
    case POINTER:
    case SCRIPTOBJECT: return number_ == other.number_;
    default: return false;
  }
}
