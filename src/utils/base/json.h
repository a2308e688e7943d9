// A value class over jansson: one JSON refers to one value and shares it with every other
// wrapper of the same value (reference counted). Parse, navigate, read typed values, build,
// and write with an indentation of 4. Failures throw the nested exceptions below.
// jansson's counts are not atomic: a tree and its wrappers belong to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "utils/base/exception.h"

typedef struct json_t json_t;

namespace qtx::utils {

class File;

class JSON {
 public:
  class ParsingException : public ExceptionBase {
   public:
    explicit ParsingException(const std::string& reason);
  };
  class NotFoundException : public ExceptionBase {
   public:
    explicit NotFoundException(const std::string& name);
    explicit NotFoundException(uint64_t index);
  };
  class InvalidTypeException : public ExceptionBase {
   public:
    // `expected`: "string", "integer", "boolean" or "array".
    explicit InvalidTypeException(const std::string& expected);
  };
  class AddException : public ExceptionBase {
   public:
    // The member name, or "array" for an array operation.
    explicit AddException(const std::string& name);
  };
  class ToStringException : public ExceptionBase {
   public:
    ToStringException();
  };

  // Wraps the value and takes a reference; null is allowed.
  explicit JSON(json_t* value = nullptr);
  JSON(const JSON& other);
  JSON(JSON&& other) noexcept;
  JSON& operator=(const JSON& other);
  JSON& operator=(JSON&& other) noexcept;
  ~JSON();

  static JSON CreateObject();
  // jansson's decoder over the whole text (flags 0: the top level is an object or array).
  static JSON Parse(const std::string& text, size_t flags = 0);
  // From the open file's stream; a closed File throws with the reason "Invalid file.".
  static JSON ParseFile(const File& file, size_t flags = 0);

  json_t* Handle() const { return value_; }  // no reference taken

  bool Has(const std::string& name) const;
  JSON Get(const std::string& name) const;
  size_t Size() const;
  JSON At(uint64_t index) const;
  std::string GetString() const;
  std::string GetString(const std::string& fallback) const;
  int64_t GetInt() const;
  int64_t GetInt(int64_t fallback) const;
  bool GetBool() const;
  bool GetBool(bool fallback) const;

  // The parent keeps each new value; the returned wrapper shares it. A refused operation
  // leaves the tree as it was.
  JSON AddObject(const std::string& name);
  JSON AddArray(const std::string& name);
  JSON AppendObject();
  void InsertString(uint64_t index, const std::string& value);
  void SetString(const std::string& name, const std::string& value);
  void SetInt(const std::string& name, int64_t value);
  void SetBool(const std::string& name, bool value);

  // Objects and arrays only; members in the order they were added or parsed.
  std::string ToString() const;

 private:
  struct Adopt {};
  JSON(json_t* value, Adopt) : value_(value) {}  // takes over a reference already held
  void SetMember(const std::string& name, json_t* value);

  json_t* value_;  // one reference held, or null
};

}  // namespace qtx::utils
