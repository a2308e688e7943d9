// PropertyBag, CPropertyBag and CPropertyArrayElement over the node adapters.
#include "app/framework/PropertyBag.h"

#include <libxml/tree.h>

#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"

namespace {
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
}  // namespace

void PropertyBag::StandOn(const PersistentNode& node) {
  if (!node.IsValid()) {
    adapter_.Reset();
    node_ = PersistentNode();
    return;
  }
  adapter_ = AdoptWrapper(CreatePersistentWrapper(node));
  node_ = adapter_ ? adapter_->GetNode() : PersistentNode();
}

bool PropertyBag::SetValue(const std::u16string& text) { return node_.IsValid() && node_.SetValue(text); }

bool PropertyBag::GetValue(std::u16string& text) {
  if (!node_.IsValid()) return false;
  text = node_.GetValue(text);
  return !text.empty();
}

bool PropertyBag::SetValue(long long value) { return node_.IsValid() && node_.SetIntValue(value); }

bool PropertyBag::GetValue(int& value) {
  if (!node_.IsValid()) return false;
  value = node_.GetIntValue(value);
  return true;
}

bool PropertyBag::GetValue(long long& value) {
  if (!node_.IsValid()) return false;
  value = node_.GetInt64Value(value);
  return true;
}

bool PropertyBag::SetValue(bool value) { return node_.IsValid() && node_.SetBoolValue(value); }

bool PropertyBag::GetValue(bool& value) {
  if (!node_.IsValid()) return false;
  value = node_.GetBoolValue(value);
  return true;
}

bool PropertyBag::SetValue(const std::u16string& name, long long value) {
  if (!node_.IsValid() || !adapter_) return false;
  return adapter_->AddIntegerChild(node_, U16ToUTF8(name), value).IsValid();
}

bool PropertyBag::SetValue(const std::u16string& name, bool value) {
  if (!node_.IsValid() || !adapter_) return false;
  return adapter_->AddBoolChild(node_, U16ToUTF8(name), value).IsValid();
}

PersistentItem PropertyBag::FirstChild(const std::u16string& name) const {
  if (name.empty() || !node_.IsValid() || !adapter_) return {};
  std::vector<PersistentNode> children = adapter_->GetChildren(name);
  for (const PersistentNode& c : children) {
    // A text node of an XML element is not a named child.
    if (c.GetXMLNode() && c.GetXMLNode()->type != XML_ELEMENT_NODE) continue;
    return PersistentItem{c.GetWrapper(), c};
  }
  return {};
}

bool PropertyBag::GetValue(const std::u16string& name, int& value) {
  PersistentItem c = FirstChild(name);
  if (!c.node.IsValid()) return false;
  value = c.node.GetIntValue(value);
  return true;
}

bool PropertyBag::GetValue(const std::u16string& name, long long& value) {
  PersistentItem c = FirstChild(name);
  if (!c.node.IsValid()) return false;
  value = c.node.GetInt64Value(value);
  return true;
}

bool PropertyBag::GetValue(const std::u16string& name, bool& value) {
  PersistentItem c = FirstChild(name);
  if (!c.node.IsValid()) return false;
  value = c.node.GetBoolValue(value);
  return true;
}

bool PropertyBag::SetAttribute(const std::u16string& name, const std::u16string& value) {
  xmlNode* n = node_.GetXMLNode();
  if (!n || n->type != XML_ELEMENT_NODE) return false;
  std::string name8 = U16ToUTF8(name);
  if (xmlHasProp(n, X(name8)) && xmlUnsetProp(n, X(name8)) != 0) return false;
  return xmlSetProp(n, X(name8), X(U16ToUTF8(value))) != nullptr;
}

bool PropertyBag::GetAttribute(const std::u16string& name, std::u16string& value) const {
  xmlNode* n = node_.GetXMLNode();
  if (!n || n->type != XML_ELEMENT_NODE) return false;
  xmlChar* v = xmlGetProp(n, X(U16ToUTF8(name)));
  if (!v) return false;
  value = UTF8ToU16(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return true;
}

std::vector<PersistentItem> PropertyBag::GetChildren(const std::u16string& name) const {
  std::vector<PersistentItem> out;
  if (!adapter_ || !node_.IsValid()) return out;
  for (const PersistentNode& c : adapter_->GetChildren(name)) out.push_back({c.GetWrapper(), c});
  return out;
}

std::vector<PersistentItem> PropertyBag::GetAllChildren() const {
  std::vector<PersistentItem> out;
  if (!adapter_ || !node_.IsValid()) return out;
  for (const PersistentNode& c : adapter_->GetAllChildren()) out.push_back({c.GetWrapper(), c});
  return out;
}

void PropertyBag::RemoveAllChildren() {
  if (adapter_) adapter_->RemoveAllChildren();
}

PersistentItem PropertyBag::AppendObject() {
  if (!adapter_) return {};
  PersistentNode n = adapter_->AppendObject();
  return PersistentItem{adapter_, n};
}

ePersistentValueType_tag PropertyBag::GetType() const {
  return adapter_ ? adapter_->GetValueType(node_) : ePersistentValueNone;
}

CPropertyBag::CPropertyBag(CXMLParser& document, const std::u16string& rootName, bool noSave) {
  noSave_ = noSave;
  xmlNode* root = document.GetRootElement();
  if (!root) return;
  PersistentNode rootNode(root, TRefCountPtr<IPersistentWrapper>());
  std::u16string rootName16 = UTF8ToU16(reinterpret_cast<const char*>(root->name));
  if (rootName.empty() || U16ToLower(rootName16) == U16ToLower(rootName)) {
    StandOn(rootNode);
    return;
  }
  CPropertyBag onRoot(PersistentItem{{}, rootNode}, noSave);
  PersistentItem child = onRoot.FirstChild(rootName);
  StandOn(child.node);
}

CPropertyBag::CPropertyBag(CJSONParser& document, bool noSave) {
  noSave_ = noSave;
  if (document.GetDocument()) StandOn(PersistentNode(document.GetDocument(), TRefCountPtr<IPersistentWrapper>()));
}

CPropertyBag::CPropertyBag(const PropertyBag& other, bool noSave) : PropertyBag(other) { noSave_ = noSave; }

CPropertyBag::CPropertyBag(PropertyBag& parent, const std::u16string& name, bool create, bool noSave) {
  noSave_ = noSave;
  if (create) {
    if (!parent.GetAdapter() || !parent.IsValid()) return;
    StandOn(parent.GetAdapter()->AddChild(parent.GetNode(), U16ToUTF8(name)));
    return;
  }
  CPropertyBag probe(parent, false);
  StandOn(probe.FirstChild(name).node);
}

CPropertyBag::CPropertyBag(PropertyBag& parent, const std::u16string& name, const std::u16string& text, bool create,
                           bool noSave) {
  noSave_ = noSave;
  if (create) {
    if (!parent.GetAdapter() || !parent.IsValid()) return;
    StandOn(parent.GetAdapter()->AddTextChild(parent.GetNode(), U16ToUTF8(name), U16ToUTF8(text)));
    return;
  }
  if (name.empty()) {
    adapter_ = parent.GetAdapter();
    node_ = parent.GetNode();
    return;
  }
  CPropertyBag probe(parent, false);
  StandOn(probe.FirstChild(name).node);
}

CPropertyBag::CPropertyBag(const PersistentItem& item, bool noSave) {
  noSave_ = noSave;
  StandOn(item.node);
}

CPropertyBag::CPropertyBag(const PersistentItem& item, size_t index, const std::u16string& name, bool create,
                           bool noSave) {
  noSave_ = noSave;
  if (!item.node.IsValid()) return;
  auto itemAdapter = AdoptWrapper(CreatePersistentWrapper(item.node));
  if (!itemAdapter) return;
  if (create) {
    StandOn(itemAdapter->AddArray(U16ToUTF8(name)));
    return;
  }
  StandOn(itemAdapter->GetItem(index));
}

bool CPropertyBag::SetValue(const std::u16string& name, const std::u16string& text) {
  CPropertyBag child(*this, name, text, true, noSave_);
  return child.IsValid();
}

bool CPropertyBag::GetValue(const std::u16string& name, std::u16string& text) {
  PersistentItem c = FirstChild(name);
  if (!c.node.IsValid()) return false;
  std::u16string value = c.node.GetValue(u"");
  if (value.empty()) return false;
  text = value;
  return true;
}

CPropertyArrayElement::CPropertyArrayElement(const PersistentItem& item) { StandOn(item.node); }

CPropertyArrayElement::CPropertyArrayElement(const PropertyBag& array, size_t index, bool noSave) {
  noSave_ = noSave;
  if (!array.GetAdapter() || !array.IsValid()) return;
  StandOn(array.GetAdapter()->GetItem(index));
}

bool CPropertyArrayElement::SetValue(const std::u16string& text) {
  return adapter_ && adapter_->AppendString(U16ToUTF8(text)).IsValid();
}
bool CPropertyArrayElement::GetValue(std::u16string&) { return false; }
bool CPropertyArrayElement::SetValue(long long value) { return adapter_ && adapter_->AppendInteger(value).IsValid(); }
bool CPropertyArrayElement::GetValue(int&) { return false; }
bool CPropertyArrayElement::GetValue(long long&) { return false; }
bool CPropertyArrayElement::SetValue(bool value) { return adapter_ && adapter_->AppendBool(value).IsValid(); }
bool CPropertyArrayElement::GetValue(bool&) { return false; }
