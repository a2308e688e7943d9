// Answers' documents built straight with jansson, on the thread that writes the answer: the
// members in the order, and of the kinds, the bag path writes them (Persist(bag, true)), so
// the text is the same byte for byte, without the bag's adapters and text conversions.
#include <jansson.h>

#include <cmath>

#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"

namespace {

// As the bag's text members: a text jansson refuses (no valid UTF-8) leaves the member out.
void SetText(json_t* object, const char* name, const std::u16string& text) {
  const std::string utf8 = U16ToUTF8(text);
  if (json_t* value = json_stringn(utf8.data(), utf8.size())) json_object_set_new(object, name, value);
}

json_t* NewObjectReference(uint64_t identity) {
  json_t* object = json_object();
  SetText(object, "type", u"scriptObject");
  json_object_set_new(object, "scriptObject", json_integer(static_cast<long long>(identity)));
  return object;
}

}  // namespace

json_t* CJSONRPCResponse::NewDirectDocument() const {
  if (id_.IsSaveDisabled()) return nullptr;
  json_t* document = json_object();
  if (isError_) {
    json_t* error = json_object();
    json_object_set_new(error, "code", json_integer(errorCode_));
    SetText(error, "message", errorMessage_.GetValue());
    json_object_set_new(document, "error", error);
  } else if (!AddDirectResult(document)) {
    json_decref(document);
    return nullptr;
  }
  SetText(document, "jsonrpc", version_.GetValue());
  if (HasValidId(*this)) {
    const CVariant& id = id_.GetValue();
    if (id.GetType() == CVariant::LONG)
      json_object_set_new(document, "id", json_integer(static_cast<long long>(id.GetNumber())));
    else
      SetText(document, "id", id.GetText());
  }
  return document;
}

bool CJSONRPCResponseScalar::AddDirectResult(json_t* document) const {
  if (result_.IsSaveDisabled()) return false;
  const CVariant& value = result_.GetValue();
  switch (value.GetType()) {
    case CVariant::EMPTY: {
      json_t* empty = json_object();
      SetText(empty, "type", u"empty");
      json_object_set_new(document, "result", empty);
      return true;
    }
    case CVariant::LONG:
    case CVariant::SIZE:
      json_object_set_new(document, "result", json_integer(static_cast<long long>(value.GetNumber())));
      return true;
    case CVariant::STRING: SetText(document, "result", value.GetText()); return true;
    case CVariant::BOOLEAN: json_object_set_new(document, "result", json_boolean(value.GetNumber() != 0)); return true;
    case CVariant::POINTER:
    case CVariant::SCRIPTOBJECT:
      json_object_set_new(document, "result", NewObjectReference(value.GetNumber()));
      return true;
    case CVariant::DOUBLE: {
      const double d = value.GetDouble();
      json_object_set_new(document, "result", std::isfinite(d) ? json_real(d) : json_null());
      return true;
    }
    default: return false;
  }
}
