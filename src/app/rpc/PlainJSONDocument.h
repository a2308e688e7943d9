// CPlainJSONDocument: a JSON text of the plain kind most requests are, parsed in place on a
// connection's reader without a tree on the heap: strings of printable ASCII without
// escapes, integers of up to 18 digits, true, false and null, in objects and arrays nested a
// few deep. Anything else (a fraction, an escape, other bytes, a repeated member name, more
// values than it holds) is declined, valid or not, and left to the full parser; what it
// accepts is valid JSON and reads as the full parser reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class CPlainJSONDocument {
 public:
  enum class Kind : uint8_t { kObject, kArray, kString, kInteger, kTrue, kFalse, kNull };
  // One value, in document order: an object's or array's members follow it, each member
  // of an object with its name. Plain data, so that the document's room costs nothing to
  // make: only the values parsed are written.
  struct Node {
    Kind kind;
    uint32_t end;                 // the index just past this value's members
    uint32_t nameAt, nameLength;  // the member's name in the text, in an object
    uint32_t textAt, textLength;  // a string's bytes in the text
    int64_t integer;
  };
  // At most this many values and this depth of nesting; a text with more is declined.
  static constexpr size_t kMaxNodes = 48;
  static constexpr int kMaxDepth = 6;

  // False when the text is not of the plain kind (see above); the document is then empty.
  bool Parse(std::string_view text);
  size_t Size() const { return size_; }
  const Node& At(size_t index) const { return nodes_[index]; }
  std::string_view Name(const Node& node) const { return text_.substr(node.nameAt, node.nameLength); }
  std::string_view Text(const Node& node) const { return text_.substr(node.textAt, node.textLength); }

 private:
  // Each false: declined. pos_ is past the value on success.
  bool ParseValue(int depth, size_t nameAt, size_t nameLength);
  // The bytes between the quotes, as offset and length in the text.
  bool ParseString(uint32_t& at, uint32_t& length);
  bool ParseInteger(int64_t& out);
  bool ParseWord(std::string_view word);
  void SkipSpace();

  std::string_view text_;
  size_t pos_ = 0;
  Node nodes_[kMaxNodes];
  size_t size_ = 0;
};
