// The hub client's reply document.
#include "plugins/headlink-rest/JanssonHelper.h"

#include <cstdlib>

// Keeps one counted reference to a jansson value and reads it back as compact JSON text. Copies
// share the same value through its count instead of duplicating the tree. Both Load overloads
// release the held value through Clear, and the lookups build on GetJson and Text.
CJanssonHelper::CJanssonHelper(const CJanssonHelper& other) : value_(json_incref(other.value_)) {}

CJanssonHelper& CJanssonHelper::operator=(const CJanssonHelper& other) {
  if (this != &other) Load(other.value_);
  return *this;
}

bool CJanssonHelper::Load(FILE* file) {
  Clear();
  json_error_t error;
  value_ = json_loadf(file, JSON_DECODE_ANY, &error);
  return value_ != nullptr;
}

void CJanssonHelper::Load(json_t* value) {
  // The new reference is taken before the old one goes: value may be a member borrowed from this
  // very document, which Clear could free.
  json_t* taken = json_incref(value);
  Clear();
  value_ = taken;
}

std::string CJanssonHelper::Text(json_t* value) {
  if (value == nullptr) return {};
  // JSON_ENCODE_ANY admits a bare string, number or boolean at the root. The buffer belongs to the
  // caller, hence the free below.
  char* text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  if (text == nullptr) return {};
  std::string result = text;
  std::free(text);
  return result;
}

json_t* CJanssonHelper::GetJson(const std::string& key) const {
  return json_is_object(value_) ? json_object_get(value_, key.c_str()) : nullptr;
}

std::optional<std::string> CJanssonHelper::Get(const std::string& key) const {
  json_t* member = GetJson(key);
  if (member == nullptr) return std::nullopt;
  return Text(member);
}

std::optional<std::string> CJanssonHelper::GetResult(const std::string& key) const {
  json_t* result = GetJson("Result");
  json_t* member = json_is_object(result) ? json_object_get(result, key.c_str()) : nullptr;
  if (member == nullptr) return std::nullopt;
  return Text(member);
}

std::string CJanssonHelper::Dump() const { return Text(value_); }

bool CJanssonHelper::ForEach(Visitor visitor, void* user) const {
  if (json_is_object(value_)) {
    const char* key;
    json_t* member;
    json_object_foreach(value_, key, member) {
      if (!visitor(key, member, user)) return false;
    }
    return true;
  }
  if (json_is_array(value_)) {
    size_t index;
    json_t* element;
    json_array_foreach(value_, index, element) {
      if (!visitor(std::to_string(index), element, user)) return false;
    }
    return true;
  }
  // An empty document ends up here too, so a visitor must cope with a null value.
  return visitor(std::string(), value_, user);
}

void CJanssonHelper::Clear() {
  json_decref(value_);
  value_ = nullptr;
}
