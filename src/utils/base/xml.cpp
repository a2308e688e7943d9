// The libxml2 wrapper: document ownership, element navigation, text reads and writing.
#include "utils/base/xml.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "utils/base/file.h"
#include "utils/base/strings.h"

namespace qtx::utils {
namespace {

// libxml2 must be initialised once before threads use it.
const bool kParserReady = [] {
  xmlInitParser();
  return true;
}();

const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

}  // namespace

XML::ParsingException::ParsingException(const std::string& reason)
    : ExceptionBase("Failed to parse XML data : " + reason) {}
XML::NotFoundException::NotFoundException(const std::string& name)
    : ExceptionBase("Failed to find object with key : " + name) {}
XML::NotFoundException::NotFoundException(uint64_t index)
    : ExceptionBase("Failed to find object with index : " + std::to_string(index)) {}
XML::InvalidTypeException::InvalidTypeException(const std::string& expected)
    : ExceptionBase("Invalid type : " + expected) {}
XML::AddException::AddException(const std::string& name)
    : ExceptionBase("Failed to add object with key : " + name) {}
XML::ToStringException::ToStringException() : ExceptionBase("Failed to dump the object.") {}

XML::XML() : document_(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))) {
  (void)kParserReady;
  if (!document_) throw ParsingException("Failed to create XML document!");
}

XML::XML(xmlNode* node) : node_(node) {
  if (!node) throw ParsingException("No node!");
}

XML::XML(XML&& other) noexcept : document_(other.document_), node_(other.node_) {
  other.document_ = nullptr;
  other.node_ = nullptr;
}

XML& XML::operator=(XML&& other) noexcept {
  if (this != &other) {
    if (document_) xmlFreeDoc(document_);
    document_ = other.document_;
    node_ = other.node_;
    other.document_ = nullptr;
    other.node_ = nullptr;
  }
  return *this;
}

XML::~XML() {
  if (document_) xmlFreeDoc(document_);
}

void XML::Own(xmlDoc* document) {
  if (document_) xmlFreeDoc(document_);
  document_ = document;
  node_ = xmlDocGetRootElement(document);
}

void XML::Parse(const std::string& text, int options) {
  if (text.empty()) throw ParsingException("No string!");
  if (text.size() > static_cast<size_t>(INT_MAX)) throw ParsingException("No XML document in string!");
  xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
  if (!document) throw ParsingException("No XML document in string!");
  if (!xmlDocGetRootElement(document)) {
    xmlFreeDoc(document);
    throw ParsingException("No root emelent in XML parsed from string!");
  }
  Own(document);
}

void XML::ParseFile(const File& file, int options) {
  if (file.IsClosed()) throw ParsingException("No file!");
  xmlDoc* document = xmlReadFile(file.GetPath().c_str(), nullptr, options);
  if (!document) throw ParsingException("No XML document in file!");
  if (!xmlDocGetRootElement(document)) {
    xmlFreeDoc(document);
    throw ParsingException("No root emelent in XML parsed from file!");
  }
  Own(document);
}

void XML::Attach(xmlDoc* document) {
  if (!document) throw ParsingException("No XML document!");
  if (!xmlDocGetRootElement(document)) {
    xmlFreeDoc(document);
    throw ParsingException("No root emelent in provided XML document!");
  }
  Own(document);
}

xmlDoc* XML::GetDocument() const {
  if (document_) return document_;
  return node_ ? node_->doc : nullptr;
}

std::string XML::GetName() const {
  if (!node_ || !node_->name) return std::string();
  return std::string(reinterpret_cast<const char*>(node_->name));
}

bool XML::Has(const std::string& name) const {
  if (!IsElement(node_)) return false;
  for (xmlNode* child = node_->children; child; child = child->next) {
    if (IsElement(child) && xmlStrcmp(child->name, X(name)) == 0) return true;
  }
  return false;
}

XML XML::Get(const std::string& name) const {
  if (IsElement(node_)) {
    for (xmlNode* child = node_->children; child; child = child->next) {
      if (IsElement(child) && xmlStrcmp(child->name, X(name)) == 0) return XML(child);
    }
  }
  throw NotFoundException(name);
}

std::vector<XML> XML::GetChildren() const {
  if (!IsElement(node_)) throw InvalidTypeException("array");
  std::vector<XML> children;
  for (xmlNode* child = node_->children; child; child = child->next) {
    if (IsElement(child)) children.emplace_back(child);
  }
  return children;
}

std::string XML::Content() const {
  xmlChar* content = xmlNodeGetContent(node_);
  if (!content) return std::string();
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

std::string XML::GetString() const {
  if (!node_) throw InvalidTypeException("string");
  return Content();
}

std::string XML::GetString(const std::string& fallback) const { return node_ ? Content() : fallback; }

int64_t XML::GetInt() const {
  if (!node_) throw InvalidTypeException("int64_t");
  // strtoll reads like atoll but is defined for out-of-range text (it saturates).
  return std::strtoll(Content().c_str(), nullptr, 10);
}

int64_t XML::GetInt(int64_t fallback) const {
  return node_ ? std::strtoll(Content().c_str(), nullptr, 10) : fallback;
}

bool XML::GetBool() const {
  if (!node_) throw InvalidTypeException("boolean");
  return EqualsIgnoreCase(Content(), "true");
}

bool XML::GetBool(bool fallback) const { return node_ ? EqualsIgnoreCase(Content(), "true") : fallback; }

XML XML::AddChild(const std::string& name) {
  if (node_) {
    xmlNode* child = xmlNewChild(node_, nullptr, X(name), nullptr);
    if (!child) throw AddException(name);
    return XML(child);
  }
  // Only a new document has no element; an emptied (moved-from) wrapper has nowhere to add.
  if (!document_ || xmlDocGetRootElement(document_)) throw AddException(name);
  xmlNode* element = xmlNewDocNode(document_, nullptr, X(name), nullptr);
  if (!element) throw AddException(name);
  xmlDocSetRootElement(document_, element);
  node_ = element;
  return XML(element);
}

void XML::AddString(const std::string& name, const std::string& value) {
  if (!node_ || !xmlNewChild(node_, nullptr, X(name), X(value))) throw AddException(name);
}

void XML::AddInt(const std::string& name, int64_t value) { AddString(name, std::to_string(value)); }

void XML::AddBool(const std::string& name, bool value) { AddString(name, value ? "true" : "false"); }

std::string XML::ToString() const {
  if (!document_) throw ToStringException();
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpMemory(document_, &memory, &size);
  if (!memory || size < 0) {
    if (memory) xmlFree(memory);
    throw ToStringException();
  }
  std::string text;
  try {
    text.assign(reinterpret_cast<const char*>(memory), static_cast<size_t>(size));
  } catch (...) {
    xmlFree(memory);
    throw ToStringException();
  }
  xmlFree(memory);
  return text;
}

}  // namespace qtx::utils
