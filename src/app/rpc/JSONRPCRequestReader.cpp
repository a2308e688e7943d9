// The usual request read straight from its parsed document, on the connection's reader: the
// same values the bag path (CJSONRPCRequest::Persist) gives, without its adapters, per-member
// text conversions and case-folded copies, which cost more than the rest of a "get" request.
// A shape the two could read differently is left to the bag path, unread.
#include <jansson.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"

namespace {

// The member names the bag path compares case-blind (they are all in lower case).
constexpr std::string_view kVersion = "jsonrpc";
constexpr std::string_view kId = "id";
constexpr std::string_view kMethod = "method";
constexpr std::string_view kParams = "params";
constexpr std::string_view kType = "type";
constexpr std::string_view kScriptObject = "scriptobject";

// The key in lower case when it is all ASCII (where case folding is A-Z only); nothing for
// a key the bag path could fold otherwise (a non-ASCII letter may fold to an ASCII one).
std::optional<std::string> AsciiFolded(const char* key, size_t length) {
  std::string folded(key, length);
  for (char& c : folded) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

std::u16string Text(const json_t* value) {
  const char* bytes = json_string_value(value);
  const size_t length = json_string_length(value);
  size_t i = 0;
  while (i < length && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  if (i < length) return ConvertUTF8ToU16(std::string(bytes, length));
  return std::u16string(bytes, bytes + length);
}

// The members of an object argument, found as the bag path finds them: the first whose
// folded key matches, in the document's order.
struct ObjectMembers {
  const json_t* type = nullptr;
  const json_t* scriptObject = nullptr;
};

bool FindObjectMembers(const json_t* object, ObjectMembers& members) {
  const char* key;
  size_t length;
  json_t* value;
  json_object_keylen_foreach(const_cast<json_t*>(object), key, length, value) {
    std::optional<std::string> folded = AsciiFolded(key, length);
    if (!folded) return false;
    if (*folded == kType && !members.type) members.type = value;
    if (*folded == kScriptObject && !members.scriptObject) members.scriptObject = value;
  }
  return true;
}

// A value as CPropertyVariant reads it from its own node; nothing for one the bag path reads
// with a side effect (an object that is no object reference is logged there).
std::optional<CVariant> ReadValue(const json_t* node) {
  CVariant value;
  switch (json_typeof(node)) {
    case JSON_INTEGER:
      value.SetNumber(static_cast<uint64_t>(json_integer_value(node)));
      value.SetType(CVariant::LONG);
      return value;
    case JSON_STRING:
      value.SetText(Text(node));
      value.SetType(CVariant::STRING);
      return value;
    case JSON_TRUE:
    case JSON_FALSE:
      value.SetNumber(json_is_true(node) ? 1 : 0);
      value.SetType(CVariant::BOOLEAN);
      return value;
    case JSON_REAL: return CVariant::FromDouble(json_real_value(node));
    case JSON_OBJECT: {
      ObjectMembers members;
      if (!FindObjectMembers(node, members)) return std::nullopt;
      if (!members.type || !json_is_string(members.type) || Text(members.type) != u"scriptObject") return std::nullopt;
      const json_t* identity = members.scriptObject;
      value.SetNumber(identity && json_is_integer(identity) ? static_cast<uint64_t>(json_integer_value(identity)) : 0);
      value.SetType(CVariant::SCRIPTOBJECT);
      return value;
    }
    default: return value;  // null and arrays leave the value empty
  }
}

}  // namespace

bool CJSONRPCRequest::LoadUsual(const json_t* root) {
  if (!root || !json_is_object(root)) return false;
  const json_t* version = nullptr;
  const json_t* id = nullptr;
  const json_t* method = nullptr;
  const json_t* params = nullptr;
  const char* key;
  size_t length;
  json_t* value;
  json_object_keylen_foreach(const_cast<json_t*>(root), key, length, value) {
    std::optional<std::string> folded = AsciiFolded(key, length);
    if (!folded) return false;
    // A member the bag path finds case-blind is read here only when spelled exactly so:
    // duplicates in the same spelling are refused by the parser, so each is found once.
    const std::string_view exact(key, length);
    const json_t** slot = nullptr;
    if (*folded == kVersion) slot = &version;
    if (*folded == kId) slot = &id;
    if (*folded == kMethod) slot = &method;
    if (*folded == kParams) slot = &params;
    if (*folded == "result" || *folded == "error") return false;  // an answer, or one in disguise
    if (!slot) continue;
    if (exact != *folded) return false;
    *slot = value;
  }

  std::optional<CVariant> idValue = id ? ReadValue(id) : CVariant();
  if (!idValue) return false;
  std::vector<CVariant> arguments;
  if (params && json_is_array(params)) {
    arguments.reserve(json_array_size(params));
    for (size_t i = 0; i < json_array_size(params); ++i) {
      std::optional<CVariant> argument = ReadValue(json_array_get(params, i));
      if (!argument) return false;
      arguments.push_back(std::move(*argument));
    }
  }

  if (version && json_is_string(version) && json_string_length(version) > 0) version_ = Text(version);
  id_.SetValue(*idValue);
  // As the bag path: a value it reads marks the id modified; null and arrays it passes by.
  if (id && !json_is_null(id) && !json_is_array(id)) id_.SetModified(true);
  if (!HasValidId(*this)) id_.SetValue(CVariant());
  if (method && json_is_string(method) && json_string_length(method) > 0) method_ = Text(method);
  for (CVariant& argument : arguments) {
    auto* item = new CPropertyVariant(argument);
    item->SetModified(true);
    params_.Append(item);
  }
  return true;
}
