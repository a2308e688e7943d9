// Read-only cursor over an XML document parsed with libxml2: root, first child, next
// sibling, parent, tag, attributes and the text of text nodes. Blank text, comments and
// processing instructions are skipped. The parser never loads external entities or DTDs
// and never touches the network. Used by the XML bodies (PIDF, dialog-info, reginfo, ...).
// One thread per object.
#pragma once

#include <map>
#include <memory>

#include "sip/base/Data.h"
#include "sip/base/ParseBuffer.h"

struct _xmlDoc;
struct _xmlNode;

namespace sip {

class XMLCursor {
 public:
  using AttributeMap = std::map<Data, Data>;

  // Parses the text from the buffer's current position to its end; throws ParseException
  // (the buffer's error context) for malformed XML.
  explicit XMLCursor(const ParseBuffer& pb);
  ~XMLCursor();
  XMLCursor(const XMLCursor&) = delete;
  XMLCursor& operator=(const XMLCursor&) = delete;

  bool firstChild();
  bool nextSibling();
  bool parent();
  void reset();  // back to the root element
  bool atRoot() const;
  bool atLeaf() const;  // on a text node

  // Qualified element name as written ("dm:person"); empty on a text node.
  const Data& getTag() const { return tag_; }
  // Local name without prefix.
  const Data& getLocalTag() const { return localTag_; }
  // Attributes of the element, namespace declarations included ("xmlns", "xmlns:dm").
  const AttributeMap& getAttributes() const { return attributes_; }
  // Text of a text node (entities resolved); empty on an element.
  const Data& getValue() const { return value_; }

 private:
  void load();
  static bool skippable(const _xmlNode* n);

  struct DocFree {
    void operator()(_xmlDoc* d) const;
  };
  std::unique_ptr<_xmlDoc, DocFree> doc_;
  _xmlNode* root_ = nullptr;
  _xmlNode* current_ = nullptr;
  Data tag_;
  Data localTag_;
  Data value_;
  AttributeMap attributes_;
};

}  // namespace sip
