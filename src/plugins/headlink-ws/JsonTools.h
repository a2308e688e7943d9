// The JSON pieces of headlink-ws's message channel: a handle owning one jansson reference,
// and the few reads and writes the vendor's messages need. Values are compared as jansson
// holds them; outgoing messages are serialised compactly, members in the order added.
#pragma once

#include <jansson.h>

#include <string>
#include <utility>

class TJSONRefCount {
 public:
  // addReference false: adopts the caller's reference.
  explicit TJSONRefCount(json_t* value = nullptr, bool addReference = true)
      : value_(addReference ? json_incref(value) : value) {}
  TJSONRefCount(const TJSONRefCount& other) : value_(json_incref(other.value_)) {}
  TJSONRefCount& operator=(const TJSONRefCount& other) { return *this = other.value_; }
  TJSONRefCount& operator=(json_t* value) {
    if (value != value_) {
      json_t* old = value_;
      value_ = json_incref(value);
      json_decref(old);
    }
    return *this;
  }
  ~TJSONRefCount() { json_decref(value_); }
  operator json_t*() const { return value_; }

 private:
  json_t* value_;
};

// The text of a JSON string; empty for null or any other value.
std::string GetJSONString(json_t* value);
// Compact text; empty when it cannot be serialised.
std::string DumpJSONToString(json_t* value);
bool HasValue(json_t* object, const std::string& key);
// The member is there and its text (a non-string counts as "") equals pair.second exactly.
bool HasPair(json_t* object, const std::pair<std::string, std::string>& pair);
// An object or array; empty for anything else.
TJSONRefCount ParseJson(const std::string& text);
