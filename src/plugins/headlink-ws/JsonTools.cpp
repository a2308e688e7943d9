// JSON pieces of the message channel.
#include "plugins/headlink-ws/JsonTools.h"

#include <cstdlib>

// Converts between jansson values and the channel's texts and checks members of a message; bad
// input yields an empty string, false or a null handle.
std::string GetJSONString(json_t* value) {
  if (!json_is_string(value)) return {};
  return std::string(json_string_value(value), json_string_length(value));
}

std::string DumpJSONToString(json_t* value) {
  if (value == nullptr) return {};
  char* text = json_dumps(value, JSON_COMPACT);
  if (text == nullptr) return {};
  std::string result = text;
  std::free(text);
  return result;
}

bool HasValue(json_t* object, const std::string& key) {
  // A member holding JSON null counts as present.
  return json_is_object(object) && json_object_get(object, key.c_str()) != nullptr;
}

bool HasPair(json_t* object, const std::pair<std::string, std::string>& pair) {
  if (!HasValue(object, pair.first)) return false;
  return GetJSONString(json_object_get(object, pair.first.c_str())) == pair.second;
}

TJSONRefCount ParseJson(const std::string& text) {
  json_error_t error;
  // json_loadb returns a new reference, so false adopts it; counting it again would leak the tree.
  return TJSONRefCount(json_loadb(text.data(), text.size(), 0, &error), false);
}
