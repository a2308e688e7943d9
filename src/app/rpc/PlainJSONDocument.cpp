// The plain JSON reader: RFC 8259's grammar for the few forms it takes, declining the rest.
#include "app/rpc/PlainJSONDocument.h"

#include <cstdint>

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// What may follow a value: a separator, an end or the text's end (checked by the caller).
bool EndsValue(char c) { return IsSpace(c) || c == ',' || c == '}' || c == ']'; }
}  // namespace

bool CPlainJSONDocument::Parse(std::string_view text) {
  text_ = text;
  pos_ = 0;
  size_ = 0;
  SkipSpace();
  // A request is an object; other texts go the full way, which also tells them apart.
  // Offsets are 32 bits wide; a text that long is no request of this kind anyway.
  if (text_.size() > UINT32_MAX || pos_ >= text_.size() || text_[pos_] != '{' || !ParseValue(0, 0, 0)) {
    size_ = 0;
    return false;
  }
  SkipSpace();
  if (pos_ == text_.size()) return true;
  size_ = 0;  // something after the value: not JSON
  return false;
}

void CPlainJSONDocument::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

bool CPlainJSONDocument::ParseValue(int depth, size_t nameAt, size_t nameLength) {
  if (pos_ >= text_.size() || size_ >= kMaxNodes) return false;
  const size_t index = size_++;
  Node& node = nodes_[index];
  node = Node{};
  node.nameAt = static_cast<uint32_t>(nameAt);
  node.nameLength = static_cast<uint32_t>(nameLength);
  const char c = text_[pos_];
  if (c == '{' || c == '[') {
    if (depth >= kMaxDepth) return false;
    const bool object = c == '{';
    node.kind = object ? Kind::kObject : Kind::kArray;
    const char close = object ? '}' : ']';
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      nodes_[index].end = static_cast<uint32_t>(size_);
      return true;
    }
    for (;;) {
      uint32_t memberAt = 0;
      uint32_t memberLength = 0;
      if (object) {
        if (!ParseString(memberAt, memberLength)) return false;
        // The full parser refuses a repeated name; that answer is its own.
        const std::string_view member = text_.substr(memberAt, memberLength);
        for (size_t i = index + 1; i < size_; i = nodes_[i].end)
          if (Name(nodes_[i]) == member) return false;
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != ':') return false;
        ++pos_;
        SkipSpace();
      }
      if (!ParseValue(depth + 1, memberAt, memberLength)) return false;
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == close) {
        ++pos_;
        break;
      }
      if (text_[pos_] != ',') return false;
      ++pos_;
      SkipSpace();
    }
    nodes_[index].end = static_cast<uint32_t>(size_);
    return true;
  }
  node.end = static_cast<uint32_t>(size_);
  if (c == '"') {
    node.kind = Kind::kString;
    return ParseString(node.textAt, node.textLength);
  }
  if (c == '-' || IsDigit(c)) {
    node.kind = Kind::kInteger;
    return ParseInteger(node.integer);
  }
  if (c == 't') {
    node.kind = Kind::kTrue;
    return ParseWord("true");
  }
  if (c == 'f') {
    node.kind = Kind::kFalse;
    return ParseWord("false");
  }
  if (c == 'n') {
    node.kind = Kind::kNull;
    return ParseWord("null");
  }
  return false;
}

bool CPlainJSONDocument::ParseString(uint32_t& at, uint32_t& length) {
  if (pos_ >= text_.size() || text_[pos_] != '"') return false;
  const size_t start = ++pos_;
  for (; pos_ < text_.size(); ++pos_) {
    const char c = text_[pos_];
    if (c == '"') {
      at = static_cast<uint32_t>(start);
      length = static_cast<uint32_t>(pos_ - start);
      ++pos_;
      return true;
    }
    // An escape, a control character or a byte of a longer UTF-8 sequence: the full
    // parser decodes and checks those.
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  }
  return false;
}

bool CPlainJSONDocument::ParseInteger(int64_t& out) {
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const size_t start = pos_;
  while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  const size_t digits = pos_ - start;
  // 18 digits always fit; a leading zero before more digits is no JSON number.
  if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
  // A fraction or an exponent makes a real, which the full parser reads.
  if (pos_ < text_.size() && !EndsValue(text_[pos_])) return false;
  int64_t value = 0;
  for (size_t i = start; i < pos_; ++i) value = value * 10 + (text_[i] - '0');
  out = negative ? -value : value;
  return true;
}

bool CPlainJSONDocument::ParseWord(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return pos_ >= text_.size() || EndsValue(text_[pos_]);
}
