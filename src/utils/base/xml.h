// A wrapper over libxml2: a wrapper either owns a whole document and points at its root
// element, or points without ownership at one element of a document another wrapper owns.
// Parse, navigate by child name, read text as string/integer/boolean, add children, write.
// Failures throw the nested exceptions below. A document belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/base/exception.h"

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace qtx::utils {

class File;

class XML {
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
    // `expected`: "string", "int64_t", "boolean" or "array".
    explicit InvalidTypeException(const std::string& expected);
  };
  class AddException : public ExceptionBase {
   public:
    explicit AddException(const std::string& name);
  };
  class ToStringException : public ExceptionBase {
   public:
    ToStringException();
  };

  // A new empty document (version "1.0") without a root element.
  XML();
  // A wrapper of that element, owning nothing; null throws "No node!".
  explicit XML(xmlNode* node);
  // An owner is not copied; wrappers move (the source is left empty).
  XML(const XML&) = delete;
  XML& operator=(const XML&) = delete;
  XML(XML&& other) noexcept;
  XML& operator=(XML&& other) noexcept;
  ~XML();

  // Each replaces what the wrapper held (freeing an owned document) only on success.
  void Parse(const std::string& text, int options = 0);
  // Reads the file again by its stored path, not through the open stream.
  void ParseFile(const File& file, int options = 0);
  // Takes ownership in every case: a document without a root element is freed and refused.
  void Attach(xmlDoc* document);

  xmlDoc* GetDocument() const;
  xmlNode* GetNode() const { return node_; }
  std::string GetName() const;  // empty before a new document's first AddChild
  bool Has(const std::string& name) const;
  XML Get(const std::string& name) const;  // the first child element of that name
  std::vector<XML> GetChildren() const;     // child elements in document order
  std::string GetString() const;
  std::string GetString(const std::string& fallback) const;
  int64_t GetInt() const;  // the text read as atoll reads it (no digits: 0)
  int64_t GetInt(int64_t fallback) const;
  bool GetBool() const;    // "true" in any case; any other text is false
  bool GetBool(bool fallback) const;

  // A new last child; on a new document the element becomes the root.
  XML AddChild(const std::string& name);
  // A child with text content; entity references in `value` are interpreted, so a literal
  // '&' must already be written as "&amp;".
  void AddString(const std::string& name, const std::string& value);
  void AddInt(const std::string& name, int64_t value);
  void AddBool(const std::string& name, bool value);

  // The owned document without added formatting, XML declaration first.
  std::string ToString() const;

 private:
  void Own(xmlDoc* document);  // frees the owned document, takes `document` and its root
  std::string Content() const;

  xmlDoc* document_ = nullptr;  // owned; null for a wrapper of one element
  xmlNode* node_ = nullptr;     // current element, not owned
};

}  // namespace qtx::utils
