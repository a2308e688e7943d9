// The jansson wrapper's reference handling, navigation, building and writing.
#include "utils/base/json.h"

#include <cstdlib>
#include <jansson.h>

#include "utils/base/file.h"

namespace qtx::utils {

static_assert(sizeof(json_int_t) == sizeof(int64_t), "jansson integers are 64-bit");

JSON::ParsingException::ParsingException(const std::string& reason)
    : ExceptionBase("Failed to parse JSON data : " + reason) {}
JSON::NotFoundException::NotFoundException(const std::string& name)
    : ExceptionBase("Failed to find object with key name : " + name) {}
JSON::NotFoundException::NotFoundException(uint64_t index)
    : ExceptionBase("Failed to find object with index : " + std::to_string(index)) {}
JSON::InvalidTypeException::InvalidTypeException(const std::string& expected)
    : ExceptionBase("Invalid type : " + expected) {}
JSON::AddException::AddException(const std::string& name)
    : ExceptionBase("Failed to add object with key : " + name) {}
JSON::ToStringException::ToStringException() : ExceptionBase("Failed to dump the object.") {}

JSON::JSON(json_t* value) : value_(json_incref(value)) {}
JSON::JSON(const JSON& other) : value_(json_incref(other.value_)) {}
JSON::JSON(JSON&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }

JSON& JSON::operator=(const JSON& other) {
  if (other.value_ != value_) {
    json_t* old = value_;
    value_ = json_incref(other.value_);
    json_decref(old);
  }
  return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
  if (this != &other) {
    json_decref(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

JSON::~JSON() { json_decref(value_); }

JSON JSON::CreateObject() { return JSON(json_object(), Adopt{}); }

JSON JSON::Parse(const std::string& text, size_t flags) {
  json_error_t error;
  // As a C string: a peer's trailing NUL ends the document, as it always has.
  json_t* value = json_loads(text.c_str(), flags, &error);
  if (!value) throw ParsingException(error.text);
  return JSON(value, Adopt{});
}

JSON JSON::ParseFile(const File& file, size_t flags) {
  if (file.IsClosed()) throw ParsingException("Invalid file.");
  json_error_t error;
  json_t* value = json_loadf(file.Handle(), flags, &error);
  if (!value) throw ParsingException(error.text);
  return JSON(value, Adopt{});
}

bool JSON::Has(const std::string& name) const {
  return json_is_object(value_) && json_object_getn(value_, name.data(), name.size()) != nullptr;
}

JSON JSON::Get(const std::string& name) const {
  json_t* member = json_is_object(value_) ? json_object_getn(value_, name.data(), name.size()) : nullptr;
  if (!member) throw NotFoundException(name);
  return JSON(member);
}

size_t JSON::Size() const {
  if (!json_is_array(value_)) throw InvalidTypeException("array");
  return json_array_size(value_);
}

JSON JSON::At(uint64_t index) const {
  if (!json_is_array(value_) || index >= json_array_size(value_)) throw NotFoundException(index);
  return JSON(json_array_get(value_, static_cast<size_t>(index)));
}

std::string JSON::GetString() const {
  if (!json_is_string(value_)) throw InvalidTypeException("string");
  return std::string(json_string_value(value_));
}

std::string JSON::GetString(const std::string& fallback) const {
  return json_is_string(value_) ? std::string(json_string_value(value_)) : fallback;
}

int64_t JSON::GetInt() const {
  if (!json_is_integer(value_)) throw InvalidTypeException("integer");
  return json_integer_value(value_);
}

int64_t JSON::GetInt(int64_t fallback) const {
  return json_is_integer(value_) ? json_integer_value(value_) : fallback;
}

bool JSON::GetBool() const {
  if (!json_is_boolean(value_)) throw InvalidTypeException("boolean");
  return json_is_true(value_);
}

bool JSON::GetBool(bool fallback) const {
  return json_is_boolean(value_) ? json_is_true(value_) : fallback;
}

void JSON::SetMember(const std::string& name, json_t* value) {
  // json_object_setn_new releases `value` when it refuses (not an object, bad UTF-8 name).
  if (!json_is_object(value_) || !value) {
    json_decref(value);
    throw AddException(name);
  }
  if (json_object_setn_new(value_, name.data(), name.size(), value) != 0) throw AddException(name);
}

JSON JSON::AddObject(const std::string& name) {
  JSON child(json_object(), Adopt{});
  SetMember(name, json_incref(child.value_));
  return child;
}

JSON JSON::AddArray(const std::string& name) {
  JSON child(json_array(), Adopt{});
  SetMember(name, json_incref(child.value_));
  return child;
}

JSON JSON::AppendObject() {
  if (!json_is_array(value_)) throw InvalidTypeException("array");
  JSON child(json_object(), Adopt{});
  if (!child.value_ || json_array_append(value_, child.value_) != 0) throw AddException("array");
  return child;
}

void JSON::InsertString(uint64_t index, const std::string& value) {
  if (!json_is_array(value_)) throw InvalidTypeException("array");
  if (index > json_array_size(value_)) throw AddException("array");
  json_t* text = json_stringn(value.data(), value.size());  // null for invalid UTF-8
  if (!text || json_array_insert_new(value_, static_cast<size_t>(index), text) != 0) {
    throw AddException("array");
  }
}

void JSON::SetString(const std::string& name, const std::string& value) {
  SetMember(name, json_stringn(value.data(), value.size()));
}

void JSON::SetInt(const std::string& name, int64_t value) { SetMember(name, json_integer(value)); }

void JSON::SetBool(const std::string& name, bool value) { SetMember(name, json_boolean(value)); }

std::string JSON::ToString() const {
  if (!json_is_object(value_) && !json_is_array(value_)) throw ToStringException();
  char* text = json_dumps(value_, JSON_INDENT(4));
  if (!text) throw ToStringException();
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace qtx::utils
