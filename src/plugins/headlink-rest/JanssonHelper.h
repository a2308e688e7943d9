// CJanssonHelper: the hub client's reply document, one counted reference to a jansson value.
// Members are read in their compact JSON text ("\"SessionHash\"", true, 0), which is how the
// hub's values are compared. Not thread-safe; the hub client's lock guards it.
#pragma once

#include <jansson.h>

#include <cstdio>
#include <optional>
#include <string>

class CJanssonHelper {
 public:
  // key: the member name or the decimal index (empty for a value that is neither object nor
  // array); false ends the walk.
  using Visitor = bool (*)(const std::string& key, json_t* value, void* user);

  CJanssonHelper() = default;
  CJanssonHelper(const CJanssonHelper& other);
  CJanssonHelper& operator=(const CJanssonHelper& other);
  ~CJanssonHelper() { Clear(); }

  // Parses the file from its current position; false (and empty) on a parse error.
  bool Load(FILE* file);
  // Takes a reference of its own to value.
  void Load(json_t* value);
  // The member's compact text; none without a document or such a member.
  std::optional<std::string> Get(const std::string& key) const;
  // The member itself, borrowed from the document.
  json_t* GetJson(const std::string& key) const;
  // The compact text of member key of the "Result" object.
  std::optional<std::string> GetResult(const std::string& key) const;
  std::string Dump() const;
  bool ForEach(Visitor visitor, void* user) const;
  void Clear();
  json_t* Value() const { return value_; }

  // The compact text of any value; empty for none.
  static std::string Text(json_t* value);

 private:
  json_t* value_ = nullptr;
};
