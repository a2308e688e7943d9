// libxml2 documents and elements behind counted handles; see XmlDocument.h.
#include "xservice/web/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"

namespace XCommonImp {
namespace {

using Counter = std::atomic<int64_t>;

// Other parts of the program use libxml2 on their own threads: it is initialised once and
// never cleaned up.
void InitializeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The document's shared count lives in its _private slot, made when the first handle takes it.
void RetainDocument(xmlDocPtr doc) {
  if (!doc) return;
  auto* counter = static_cast<Counter*>(doc->_private);
  counter->fetch_add(1, std::memory_order_relaxed);
}

void ReleaseDocument(xmlDocPtr doc) {
  if (!doc) return;
  auto* counter = static_cast<Counter*>(doc->_private);
  if (counter->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  doc->_private = nullptr;
  delete counter;
  xmlFreeDoc(doc);
}

const xmlChar* Utf8(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Splits "prefix:local" and finds the namespace it names at the element: the prefix's in
// scope, the default namespace for a bare name; null when there is none.
const xmlChar* NamespaceOf(xmlNodePtr element, const char* name, std::string& local) {
  const char* colon = std::strchr(name, ':');
  std::string prefix;
  if (colon) {
    prefix.assign(name, colon);
    local = colon + 1;
  } else {
    local = name;
  }
  xmlNsPtr ns = xmlSearchNs(element->doc, element, prefix.empty() ? nullptr : Utf8(prefix.c_str()));
  return ns ? ns->href : nullptr;
}

bool SameNamespace(xmlNodePtr node, const xmlChar* href) {
  const xmlChar* own = node->ns ? node->ns->href : nullptr;
  if (!own || !href) return own == href;
  return xmlStrEqual(own, href) != 0;
}

xmlNodePtr FirstTextNode(xmlNodePtr parent) {
  for (xmlNodePtr c = parent->children; c; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) return c;
  }
  return nullptr;
}

}  // namespace

// ---- XmlNode ----

XmlNode::XmlNode(xmlNodePtr node) : node_(node) { RetainDocument(node_ ? node_->doc : nullptr); }

XmlNode::XmlNode(const XmlNode& other) : XmlNode(other.node_) {}

XmlNode::XmlNode(XmlNode&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

XmlNode& XmlNode::operator=(XmlNode other) noexcept {
  std::swap(node_, other.node_);
  return *this;
}

XmlNode::~XmlNode() { ReleaseDocument(node_ ? node_->doc : nullptr); }

std::string_view XmlNode::Name() const {
  if (!node_ || !node_->name) return {};
  return reinterpret_cast<const char*>(node_->name);
}

XmlChildren XmlNode::Children(const char* name) const { return XmlChildren(node_, name ? name : ""); }

XError XmlNode::FindChild(const char* name, XmlNode& child) const {
  XmlChildren children = Children(name);
  if (children.AtEnd()) return XErrorCode::kNotFound;
  child = children.Current();
  return XErrorCode::kOk;
}

XError XmlNode::AddChild(const char* name, bool reuse, XmlNode& child) {
  if (!node_ || !name || !*name) return XErrorCode::kInvalidArgument;
  if (reuse && FindChild(name, child) == XErrorCode::kOk) return XErrorCode::kOk;
  std::string local;
  const xmlChar* href = NamespaceOf(node_, name, local);
  xmlNsPtr ns = href ? xmlSearchNsByHref(node_->doc, node_, href) : nullptr;
  xmlNodePtr created = xmlNewDocNode(node_->doc, ns, Utf8(local.c_str()), nullptr);
  if (!created) return XErrorCode::kOutOfMemory;
  if (!xmlAddChild(node_, created)) {
    xmlFreeNode(created);
    XLOG_ERROR("Cannot append child element");
    return XErrorCode::kFailed;
  }
  child = XmlNode(created);
  return XErrorCode::kOk;
}

XError XmlNode::GetAttribute(const char* name, std::u16string& value) const {
  if (!node_ || !name) return XErrorCode::kInvalidArgument;
  xmlAttrPtr attribute = xmlHasProp(node_, Utf8(name));
  if (!attribute) return XErrorCode::kNotFound;
  // An empty value ("a=''") reads as an attribute without text.
  xmlNodePtr text = attribute->children;
  if (!text || !text->content || !*text->content) return XErrorCode::kFailed;
  const char* bytes = reinterpret_cast<const char*>(text->content);
  value = FromUTF8(bytes, std::strlen(bytes));
  return XErrorCode::kOk;
}

XError XmlNode::SetAttribute(const char* name, std::string_view value) {
  if (!node_ || !name) return XErrorCode::kInvalidArgument;
  std::string copy(value);
  return xmlSetProp(node_, Utf8(name), Utf8(copy.c_str())) ? XErrorCode::kOk : XErrorCode::kFailed;
}

XError XmlNode::GetText(std::string_view& text) const {
  if (!node_) return XErrorCode::kFailed;
  xmlNodePtr t = FirstTextNode(node_);
  if (!t) return XErrorCode::kFailed;
  text = reinterpret_cast<const char*>(t->content);
  return XErrorCode::kOk;
}

XError XmlNode::SetText(std::string_view text) {
  if (!node_) return XErrorCode::kInvalidArgument;
  // xmlNodeSetContent would read entity references out of the text; a plain text node
  // keeps "&" and "<" as the characters they are.
  xmlNodePtr created = xmlNewDocTextLen(node_->doc, Utf8(text.data()), static_cast<int>(text.size()));
  if (!created) return XErrorCode::kOutOfMemory;
  while (node_->children) {
    xmlNodePtr old = node_->children;
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  if (!xmlAddChild(node_, created)) {
    xmlFreeNode(created);
    return XErrorCode::kFailed;
  }
  return XErrorCode::kOk;
}

XError XmlNode::GetChildText(const char* name, std::string_view& text) const {
  XmlNode child;
  if (FindChild(name, child) != XErrorCode::kOk) return XErrorCode::kFailed;
  return child.GetText(text);
}

XError XmlNode::GetChildText(const char* name, std::u16string& text) const {
  std::string_view utf8;
  XError result = GetChildText(name, utf8);
  if (result != XErrorCode::kOk) return result;
  text = FromUTF8(utf8.data(), utf8.size());
  return XErrorCode::kOk;
}

XError XmlNode::GetChildValue(const char* name, const XmlValueTable& table, int32_t& value) const {
  std::string_view text;
  XError result = GetChildText(name, text);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Text node not found");
    return result;
  }
  if (text.empty() || table.count == 0) return XErrorCode::kFailed;
  for (size_t i = 0; i < table.count; ++i) {
    const XmlValueEntry& entry = table.entries[i];
    if (std::string_view(entry.text, entry.length) == text) {
      value = entry.value;
      return XErrorCode::kOk;
    }
  }
  return XErrorCode::kFailed;
}

XError XmlNode::GetChildFlag(const char* name, const XmlValueTable& table, bool& value) const {
  int32_t number = 0;
  XError result = GetChildValue(name, table, number);
  if (result == XErrorCode::kOk) value = number != 0;
  return result;
}

XError XmlNode::GetChildFlags(const char* name, const XmlValueTable& table, int32_t& flags) const {
  flags = 0;
  for (XmlChildren c = Children(name); !c.AtEnd(); c.Next()) {
    std::string_view text;
    if (c.Current().GetText(text) != XErrorCode::kOk) {
      XLOG_ERROR("Error getting node text");
      return XErrorCode::kFailed;
    }
    if (text.empty()) continue;
    for (size_t i = 0; i < table.count; ++i) {
      const XmlValueEntry& entry = table.entries[i];
      if (std::string_view(entry.text, entry.length) == text) {
        flags |= entry.value;
        break;
      }
    }
  }
  return XErrorCode::kOk;
}

// ---- XmlChildren ----

XmlChildren::XmlChildren(xmlNodePtr parent, const char* name) : href_(nullptr) {
  if (!parent) return;
  if (*name) href_ = NamespaceOf(parent, name, local_);
  Seek(parent->children);
}

bool XmlChildren::Matches(xmlNodePtr node) const {
  if (node->type != XML_ELEMENT_NODE) return false;
  if (local_.empty()) return true;
  return xmlStrEqual(node->name, Utf8(local_.c_str())) && SameNamespace(node, href_);
}

void XmlChildren::Seek(xmlNodePtr from) {
  while (from && !Matches(from)) from = from->next;
  current_ = XmlNode(from);
}

void XmlChildren::Next() {
  if (current_.IsEmpty()) {
    XLOG_ERROR("Invalid node");
    return;
  }
  Seek(current_.Raw()->next);
}

// ---- XmlDocument ----

XmlDocument::XmlDocument(const XmlDocument& other) : doc_(other.doc_) { RetainDocument(doc_); }

XmlDocument::XmlDocument(XmlDocument&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

XmlDocument& XmlDocument::operator=(XmlDocument other) noexcept {
  std::swap(doc_, other.doc_);
  return *this;
}

XmlDocument::~XmlDocument() { ReleaseDocument(doc_); }

XError XmlDocument::Adopt(xmlDocPtr doc, const char* failure) {
  if (!doc) {
    XLOG_ERROR("%s", failure);
    return XErrorCode::kFailed;
  }
  doc->_private = new Counter(1);
  doc_ = doc;
  return XErrorCode::kOk;
}

// libxml2's own reports would go to stderr; the failure is logged here instead.
constexpr int kReadOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

XError XmlDocument::LoadFile(const char* path) {
  if (doc_) {
    XLOG_ERROR("Already loaded");
    return XErrorCode::kFailed;
  }
  if (!path) return XErrorCode::kInvalidArgument;
  InitializeLibrary();
  return Adopt(xmlReadFile(path, nullptr, kReadOptions), "Error loading XML");
}

XError XmlDocument::ParseMemory(const char* bytes, size_t length) {
  if (doc_) {
    XLOG_ERROR("Already loaded");
    return XErrorCode::kFailed;
  }
  InitializeLibrary();
  xmlDocPtr doc = nullptr;
  if (bytes && length > 0 && length <= static_cast<size_t>(INT32_MAX)) {
    doc = xmlReadMemory(bytes, static_cast<int>(length), nullptr, nullptr, kReadOptions);
  }
  return Adopt(doc, "Error parsing XML");
}

XError XmlDocument::Create(const char* rootName) {
  if (doc_) {
    XLOG_ERROR("Already loaded");
    return XErrorCode::kFailed;
  }
  if (!rootName || !*rootName) return XErrorCode::kInvalidArgument;
  InitializeLibrary();
  xmlDocPtr doc = xmlNewDoc(Utf8("1.0"));
  if (!doc) return XErrorCode::kOutOfMemory;
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, Utf8(rootName), nullptr);
  if (!root) {
    xmlFreeDoc(doc);
    return XErrorCode::kOutOfMemory;
  }
  xmlDocSetRootElement(doc, root);
  return Adopt(doc, "Cannot create XML");
}

XError XmlDocument::SaveFile(const char* path) const {
  if (!doc_) {
    XLOG_ERROR("Not loaded");
    return XErrorCode::kFailed;
  }
  if (!path || xmlSaveFormatFileEnc(path, doc_, "UTF-8", 1) < 0) {
    XLOG_ERROR("Error saving file");
    return XErrorCode::kFailed;
  }
  return XErrorCode::kOk;
}

XError XmlDocument::GetRoot(XmlNode& root) const {
  xmlNodePtr element = doc_ ? xmlDocGetRootElement(doc_) : nullptr;
  if (!element) return XErrorCode::kNotFound;
  root = XmlNode(element);
  return XErrorCode::kOk;
}

}  // namespace XCommonImp
