// jansson values behind counted handles; see Json.h.
#include "xservice/web/Json.h"

#include <jansson.h>

#include <utility>

namespace XCommonImp {

Json::Json(const Json& other) : value_(json_incref(other.value_)) {}

Json::Json(Json&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

Json& Json::operator=(Json other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}

Json::~Json() { json_decref(value_); }

Json Json::Parse(const char* bytes, size_t length) {
  if (!bytes) return Json();
  json_error_t error;
  return Json(json_loadb(bytes, length, 0, &error));
}

Json Json::Member(const char* key) const {
  if (!json_is_object(value_) || !key) return Json();
  return Json(json_incref(json_object_get(value_, key)));
}

size_t Json::ArraySize() const { return json_is_array(value_) ? json_array_size(value_) : 0; }

Json Json::ArrayItem(size_t index) const {
  if (!json_is_array(value_)) return Json();
  return Json(json_incref(json_array_get(value_, index)));
}

std::string_view Json::StringView() const {
  if (!json_is_string(value_)) return {};
  return std::string_view(json_string_value(value_), json_string_length(value_));
}

bool Json::IsTrue() const { return json_is_true(value_); }

}  // namespace XCommonImp
