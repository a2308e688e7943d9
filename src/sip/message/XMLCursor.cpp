// XML cursor on libxml2; see XMLCursor.h.
#include "sip/message/XMLCursor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <mutex>

namespace sip {

namespace {
Data text(const xmlChar* s) { return s ? Data(reinterpret_cast<const char*>(s)) : Data(); }
}  // namespace

void XMLCursor::DocFree::operator()(_xmlDoc* d) const {
  if (d) xmlFreeDoc(d);
}

XMLCursor::XMLCursor(const ParseBuffer& pb) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  const size_t length = pb.remaining();
  if (length == 0) pb.fail(__FILE__, __LINE__, "empty XML document");
  if (length > static_cast<size_t>(INT_MAX)) pb.fail(__FILE__, __LINE__, "XML document too large");
  // No entity substitution, no DTD loading, no network: received bodies must not make us
  // read files or expand entity bombs.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
  doc_.reset(xmlReadMemory(pb.position(), static_cast<int>(length), "body.xml", nullptr, options));
  if (!doc_) pb.fail(__FILE__, __LINE__, "malformed XML");
  root_ = xmlDocGetRootElement(doc_.get());
  if (root_ == nullptr) pb.fail(__FILE__, __LINE__, "XML document without root element");
  current_ = root_;
  load();
}

XMLCursor::~XMLCursor() = default;

bool XMLCursor::skippable(const _xmlNode* n) {
  if (n->type == XML_ELEMENT_NODE) return false;
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
    return xmlIsBlankNode(const_cast<_xmlNode*>(n)) != 0;
  }
  return true;
}

void XMLCursor::load() {
  tag_.clear();
  localTag_.clear();
  value_.clear();
  attributes_.clear();
  if (current_->type != XML_ELEMENT_NODE) {
    xmlChar* content = xmlNodeGetContent(current_);
    value_ = text(content);
    xmlFree(content);
    return;
  }
  localTag_ = text(current_->name);
  tag_ = (current_->ns && current_->ns->prefix) ? text(current_->ns->prefix) + ":" + localTag_ : localTag_;
  for (xmlNs* ns = current_->nsDef; ns; ns = ns->next) {
    attributes_[ns->prefix ? Data("xmlns:") + text(ns->prefix) : Data("xmlns")] = text(ns->href);
  }
  for (xmlAttr* a = current_->properties; a; a = a->next) {
    Data name = (a->ns && a->ns->prefix) ? text(a->ns->prefix) + ":" + text(a->name) : text(a->name);
    xmlChar* v = xmlNodeListGetString(doc_.get(), a->children, 1);
    attributes_[name] = text(v);
    xmlFree(v);
  }
}

bool XMLCursor::firstChild() {
  if (current_->type != XML_ELEMENT_NODE) return false;
  for (xmlNode* n = current_->children; n; n = n->next) {
    if (skippable(n)) continue;
    current_ = n;
    load();
    return true;
  }
  return false;
}

bool XMLCursor::nextSibling() {
  if (current_ == root_) return false;
  for (xmlNode* n = current_->next; n; n = n->next) {
    if (skippable(n)) continue;
    current_ = n;
    load();
    return true;
  }
  return false;
}

bool XMLCursor::parent() {
  if (current_ == root_ || current_->parent == nullptr) return false;
  current_ = current_->parent;
  load();
  return true;
}

void XMLCursor::reset() {
  current_ = root_;
  load();
}

bool XMLCursor::atRoot() const { return current_ == root_; }

bool XMLCursor::atLeaf() const { return current_->type != XML_ELEMENT_NODE; }

}  // namespace sip
