// Counted handles on libxml2 documents and their elements, used by the contact sources that
// read XML (phonebooks by URL or file, the XML-bound contact records). A node keeps its whole
// document alive; the tree is freed when the last document or node handle goes. A document
// and its nodes are used by one thread at a time; handles may be released on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xservice/common/XError.h"

struct _xmlDoc;
struct _xmlNode;

namespace XCommonImp {

// One row of a compound read: an element text and the number it stands for.
struct XmlValueEntry {
  const char* text;  // UTF-8
  size_t length;
  int32_t value;
};

struct XmlValueTable {
  const XmlValueEntry* entries = nullptr;
  size_t count = 0;
  template <size_t N>
  XmlValueTable(const XmlValueEntry (&rows)[N]) : entries(rows), count(N) {}
  XmlValueTable() = default;
};

class XmlChildren;

// A handle on one element. Holding it holds one count of its document.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(const XmlNode& other);
  XmlNode(XmlNode&& other) noexcept;
  XmlNode& operator=(XmlNode other) noexcept;
  ~XmlNode();

  bool IsEmpty() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  _xmlNode* Raw() const { return node_; }
  // The element's local name (UTF-8); empty for an empty handle.
  std::string_view Name() const;

  // Child elements with that name ("prefix:local" names an element in the namespace the
  // prefix has at this element; a bare name, the default namespace; "" every element).
  XmlChildren Children(const char* name) const;
  // The first such child, or -4.
  XError FindChild(const char* name, XmlNode& child) const;
  // With reuse, an existing such child; otherwise a new element appended as the last child.
  XError AddChild(const char* name, bool reuse, XmlNode& child);

  // The attribute's text: -4 when the element has no such attribute, -2 when it has no text.
  XError GetAttribute(const char* name, std::u16string& value) const;
  XError SetAttribute(const char* name, std::string_view value);
  // This element's own text (its first text node); -2 when it has none.
  XError GetText(std::string_view& text) const;
  // Replaces the element's content with one text node.
  XError SetText(std::string_view text);

  // The first text node of the first such child: a view valid while the document lives, or
  // converted to UTF-16. -2 when the child is missing or has no text.
  XError GetChildText(const char* name, std::string_view& text) const;
  XError GetChildText(const char* name, std::u16string& text) const;
  // The child's text through a table: the first entry with the same bytes gives the value;
  // -2 (value untouched) for an empty text, an empty table or a text in no entry.
  XError GetChildValue(const char* name, const XmlValueTable& table, int32_t& value) const;
  XError GetChildFlag(const char* name, const XmlValueTable& table, bool& value) const;
  // The OR of the values of every such child's text; texts in no entry add nothing.
  XError GetChildFlags(const char* name, const XmlValueTable& table, int32_t& flags) const;

 private:
  friend class XmlDocument;
  friend class XmlChildren;
  // Takes one count of the node's document.
  explicit XmlNode(_xmlNode* node);

  _xmlNode* node_ = nullptr;
};

// Iterates the child elements of one element that match a name (see XmlNode::Children).
class XmlChildren {
 public:
  bool AtEnd() const { return current_.IsEmpty(); }
  const XmlNode& Current() const { return current_; }
  // Moves to the next matching sibling; logs "Invalid node" when already exhausted.
  void Next();

 private:
  friend class XmlNode;
  XmlChildren(_xmlNode* parent, const char* name);
  bool Matches(_xmlNode* node) const;
  void Seek(_xmlNode* from);

  XmlNode current_;
  std::string local_;          // empty: every element
  const unsigned char* href_;  // the namespace the matches must be in; null: none
};

// A handle on one parsed or created document.
class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument& other);
  XmlDocument(XmlDocument&& other) noexcept;
  XmlDocument& operator=(XmlDocument other) noexcept;
  ~XmlDocument();

  bool IsLoaded() const { return doc_ != nullptr; }
  // A handle that already holds a document logs "Already loaded" and answers -2.
  XError LoadFile(const char* path);
  XError ParseMemory(const char* bytes, size_t length);
  // A new document whose root element has that name.
  XError Create(const char* rootName);
  // Written indented; an existing file is replaced.
  XError SaveFile(const char* path) const;
  // -4 when the document has no root element.
  XError GetRoot(XmlNode& root) const;

 private:
  XError Adopt(_xmlDoc* doc, const char* failure);

  _xmlDoc* doc_ = nullptr;
};

}  // namespace XCommonImp
