// A counted handle on one jansson value (possibly none), for the replies of the web APIs the
// contact sources read. Copying takes a reference, destruction drops one; lookups hand out
// new handles with their own reference and never log: anything missing reads as empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct json_t;

namespace XCommonImp {

class Json {
 public:
  Json() = default;
  Json(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(Json other) noexcept;
  ~Json();

  // One JSON text with jansson's default flags; an invalid text gives an empty handle.
  static Json Parse(const char* bytes, size_t length);
  static Json Parse(std::string_view text) { return Parse(text.data(), text.size()); }

  bool IsEmpty() const { return value_ == nullptr; }
  json_t* Raw() const { return value_; }

  // Empty when this is not an object or has no such member.
  Json Member(const char* key) const;
  // 0 and empty handles for anything that is not an array, or an index out of range.
  size_t ArraySize() const;
  Json ArrayItem(size_t index) const;
  // Pointer and length of a string value; null and 0 for any other value.
  std::string_view StringView() const;
  std::string String() const { return std::string(StringView()); }
  // True only for the literal true.
  bool IsTrue() const;

 private:
  // Takes over one reference.
  explicit Json(json_t* owned) : value_(owned) {}

  json_t* value_ = nullptr;
};

}  // namespace XCommonImp
