// PersistentNode and the XML (libxml2) and JSON (jansson) node adapters.
#include "app/framework/PersistentNode.h"

#include <jansson.h>
#include <libxml/tree.h>

#include <cstring>

#include "app/framework/TextConvert.h"

// Gives settings code one way to read and write a document tree, whether libxml2 or jansson holds
// it. A PersistentNode pairs a raw pointer with a counted adapter: writes and name or type queries
// go through that adapter, while reads build a short-lived adapter over the node itself. Adapters
// start at count 0, so a new one has to pass through AdoptWrapper before it is shared. The nodes
// that adapters hand out carry an adapter of their own. Failure is reported as an empty node,
// false or the caller's default.
TRefCountPtr<IPersistentWrapper> AdoptWrapper(IPersistentWrapper* wrapper) {
  if (!wrapper) return {};
  wrapper->AddRef();
  return TRefCountPtr<IPersistentWrapper>::Adopt(wrapper);
}

// The node stores the pointer without owning it. An XML element lives as long as its document
// keeps it, so the document must outlive the node.
PersistentNode::PersistentNode(_xmlNode* node, TRefCountPtr<IPersistentWrapper> wrapper)
    : node_(node), kind_(kXML), wrapper_(std::move(wrapper)) {}

PersistentNode::PersistentNode(json_t* value, TRefCountPtr<IPersistentWrapper> wrapper)
    : node_(value), kind_(kJSON), wrapper_(std::move(wrapper)) {}

ePersistentValueType_tag PersistentNode::GetValueType() const {
  return wrapper_ ? wrapper_->GetValueType(*this) : ePersistentValueNone;
}

std::u16string PersistentNode::GetName() const { return wrapper_ ? wrapper_->GetNodeName(*this) : std::u16string(); }

// Values are read through a wrapper made for this node; an empty node gives the default.
template <typename T, typename Arg>
T PersistentNode::ReadValue(T (IPersistentWrapper::*read)(Arg), const T& defaultValue) const {
  // The adapter is required even though the read does not use it: a node built from a pointer
  // alone gives the default although it points at a value.
  if (!wrapper_ || kind_ == kNone) return defaultValue;
  auto w = AdoptWrapper(CreatePersistentWrapper(*this));
  // The member pointer still dispatches virtually, so one template serves both adapters and all
  // four value types. The temporary adapter is released on return, which is fine because the
  // result is a value of its own.
  return w ? ((*w).*read)(defaultValue) : defaultValue;
}

std::u16string PersistentNode::GetValue(const std::u16string& defaultValue) const {
  return ReadValue(&IPersistentWrapper::GetValue, defaultValue);
}

int32_t PersistentNode::GetIntValue(int32_t defaultValue) const {
  return ReadValue(&IPersistentWrapper::GetIntValue, defaultValue);
}

int64_t PersistentNode::GetInt64Value(int64_t defaultValue) const {
  return ReadValue(&IPersistentWrapper::GetInt64Value, defaultValue);
}

bool PersistentNode::GetBoolValue(bool defaultValue) const {
  return ReadValue(&IPersistentWrapper::GetBoolValue, defaultValue);
}

// Unlike the reads, the setters act on whatever node the held adapter is attached to. Nodes made
// by the adapters' Wrap have the two pointing at the same place.
bool PersistentNode::SetValue(const std::u16string& text) const { return wrapper_ && wrapper_->SetValue(text); }
bool PersistentNode::SetIntValue(int64_t value) const { return wrapper_ && wrapper_->SetIntValue(value); }
bool PersistentNode::SetBoolValue(bool value) const { return wrapper_ && wrapper_->SetBoolValue(value); }

namespace {

// Borrows the string's buffer, so the result is good only while s lives and is unchanged. The
// library sees a C string and stops at the first zero byte.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::u16string XmlNodeName(xmlNode* n) {
  if (!n || !n->name) return {};
  return UTF8ToU16(reinterpret_cast<const char*>(n->name));
}

// Comments, processing instructions and CDATA sections are not children here. Text nodes are, and
// libxml2 names them "text", so a look-up by that name finds them too.
bool IsChildKind(xmlNode* n) { return n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE; }

// Adapter over a borrowed xmlNode. XML holds nothing but text, so numbers and booleans are written
// as text and converted back when read.
class CXMLWrapper final : public IPersistentWrapper {
 public:
  explicit CXMLWrapper(xmlNode* node) : node_(node) {}

  PersistentNode Wrap(xmlNode* n) {
    if (!n) return {};
    return PersistentNode(n, AdoptWrapper(new CXMLWrapper(n)));
  }

  PersistentNode AddChild(const PersistentNode& parent, const std::string& name) override {
    xmlNode* p = parent.GetXMLNode();
    if (!parent.IsValid() || !p) return {};
    // A null namespace makes the new element take over its parent's.
    return Wrap(xmlNewChild(p, nullptr, X(name), nullptr));
  }
  PersistentNode AddTextChild(const PersistentNode& parent, const std::string& name, const std::string& value) override {
    xmlNode* p = parent.GetXMLNode();
    if (!parent.IsValid() || !p) return {};
    // xmlNewTextChild escapes the value, whereas xmlNewChild expects its content to be escaped
    // already: a value such as "a&b" would be read there as the start of an entity reference.
    return Wrap(xmlNewTextChild(p, nullptr, X(name), X(value)));
  }
  PersistentNode AddIntegerChild(const PersistentNode& parent, const std::string& name, int64_t value) override {
    return AddTextChild(parent, name, std::to_string(value));
  }
  PersistentNode AddBoolChild(const PersistentNode& parent, const std::string& name, bool value) override {
    return AddTextChild(parent, name, value ? "true" : "false");
  }
  bool RemoveChild(const PersistentNode& node) override {
    xmlNode* n = node.GetXMLNode();
    if (!n) return false;
    // Unlinking comes first because xmlFreeNode does not take the node out of its parent's child
    // list. The whole subtree is freed, so no PersistentNode or adapter that points into it may be
    // used afterwards.
    xmlUnlinkNode(n);
    xmlFreeNode(n);
    return true;
  }
  std::u16string GetValue(const std::u16string& defaultValue) override {
    return GetNodeValue(PersistentNode(node_, {}), defaultValue);
  }
  int32_t GetIntValue(int32_t defaultValue) override { return U16ToInt(GetValue(u""), defaultValue); }
  int64_t GetInt64Value(int64_t defaultValue) override { return U16ToInt64(GetValue(u""), defaultValue); }
  bool GetBoolValue(bool defaultValue) override { return U16ToBool(GetValue(u""), defaultValue); }
  bool SetValue(const std::u16string& text) override {
    if (!node_) return false;
    std::string utf8 = U16ToUTF8(text);
    // The text node is created for the same document as the element, as its strings may come from
    // that document's dictionary.
    xmlNode* t = xmlNewDocText(node_->doc, X(utf8));
    if (!t) return false;
    // On success the tree owns t, and libxml2 may already have merged it into a neighbouring text
    // node and freed it, so t is not touched again. Only on failure is it still ours to free.
    if (!xmlAddChild(node_, t)) {
      xmlFreeNode(t);
      return false;
    }
    return true;
  }
  bool SetIntValue(int64_t value) override { return SetValue(Int64ToU16(value)); }
  bool SetBoolValue(bool value) override { return SetValue(value ? u"true" : u"false"); }
  bool Attach(const PersistentNode& node) override {
    // A node that is empty or holds JSON is refused, and the adapter stays on its present element.
    if (!node.GetXMLNode()) return false;
    node_ = node.GetXMLNode();
    return true;
  }
  ePersistentValueType_tag GetValueType(const PersistentNode&) override { return ePersistentValueNone; }
  // Arrays and typed items have no XML form in this adapter, so these calls answer with empty
  // nodes, and the size is -1 rather than 0 to tell "not an array" from an empty one.
  PersistentNode AddArray(const std::string&) override { return {}; }
  PersistentNode AppendString(const std::string&) override { return {}; }
  PersistentNode AppendInteger(int64_t) override { return {}; }
  PersistentNode AppendBool(bool) override { return {}; }
  PersistentNode AppendObject() override { return {}; }
  PersistentNode GetItem(size_t) override { return {}; }
  PersistentNode GetNextSibling(const PersistentNode&) override { return {}; }
  int64_t GetArraySize() override { return -1; }
  PersistentNode GetNode() override {
    if (!node_) return {};
    // Adopt takes over a reference that is already counted, so one is added first. Without it, the
    // returned node's release would drop a reference that belongs to another holder.
    AddRef();
    return PersistentNode(node_, TRefCountPtr<IPersistentWrapper>::Adopt(this));
  }
  std::vector<PersistentNode> GetChildren(const std::u16string& name) override {
    std::vector<PersistentNode> out;
    if (!node_) return out;
    // The wanted name is folded once and each child's name is folded to match, so "Port" finds
    // both <port> and <PORT>. Several elements may share a name; they come back in document order.
    std::u16string wanted = U16ToLower(name);
    for (xmlNode* c = node_->children; c; c = c->next) {
      if (IsChildKind(c) && U16ToLower(XmlNodeName(c)) == wanted) out.push_back(Wrap(c));
    }
    return out;
  }
  void RemoveAllChildren() override {
    if (!node_) return;
    xmlNode* c = node_->children;
    while (c) {
      // The next pointer has to be read before the node is freed.
      xmlNode* next = c->next;
      xmlUnlinkNode(c);
      xmlFreeNode(c);
      c = next;
    }
  }
  std::vector<PersistentNode> GetAllChildren() override {
    std::vector<PersistentNode> out;
    if (!node_) return out;
    for (xmlNode* c = node_->children; c; c = c->next)
      if (IsChildKind(c)) out.push_back(Wrap(c));
    return out;
  }
  std::u16string GetNodeValue(const PersistentNode& node, const std::u16string& defaultValue) override {
    xmlNode* n = node.GetXMLNode();
    if (!n) return defaultValue;
    for (xmlNode* c = n->children; c; c = c->next) {
      // Only the first direct text node counts: <a>x<b/>y</a> gives "x". An element without one
      // gives the default.
      if (c->type == XML_TEXT_NODE) return UTF8ToU16(reinterpret_cast<const char*>(c->content));
    }
    return defaultValue;
  }
  std::u16string GetNodeName(const PersistentNode& node) override {
    xmlNode* n = node.GetXMLNode();
    return n ? U16ToLower(XmlNodeName(n)) : std::u16string();
  }

 private:
  xmlNode* node_;  // not owned: belongs to its document
};

// True when the member name, folded as U16ToLower folds it, is wanted (folded already). An
// ASCII name is compared in place, without the two conversions per member and look-up that
// dominated a JSON-RPC request's parse; a name with other letters is converted as before.
bool KeyFoldsTo(const char* key, const std::u16string& wanted) {
  for (size_t i = 0;; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // The key has ended, so it matches only if wanted ends here too: "por" against "port" stops at
    // i = 3 while the size is 4, and is no match.
    if (c == 0) return i == wanted.size();
    // From the first non-ASCII byte on, bytes and UTF-16 units no longer pair up one to one, so
    // the whole key is converted and compared afresh.
    if (c >= 0x80) return U16ToLower(UTF8ToU16(key)) == wanted;
    // For "Port", 'P' is 80 and becomes 112, which is 'p'; the other letters pass unchanged.
    const char16_t folded = c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
    // The units up to here are the converted name's own, so a difference stays one.
    if (i >= wanted.size() || wanted[i] != folded) return false;
  }
}

// Adapter over a jansson value that holds its own counted reference. A wrapped value therefore
// stays alive even after it has been removed from its parent or the document has been released.
class CJSONWrapper final : public IPersistentWrapper {
 public:
  explicit CJSONWrapper(json_t* value) : value_(value ? json_incref(value) : nullptr) {}
  ~CJSONWrapper() override { json_decref(value_); }

  static PersistentNode Wrap(json_t* v) {
    if (!v) return {};
    // Callers pass borrowed pointers, as json_object_get and json_array_get return them; the new
    // adapter's constructor adds the reference that keeps v.
    return PersistentNode(v, AdoptWrapper(new CJSONWrapper(v)));
  }
  static bool ValidUtf8(const std::string& s) {
    // jansson refuses to build a string from invalid UTF-8, so a throwaway string serves as the
    // check.
    json_t* probe = json_stringn(s.data(), s.size());
    bool ok = probe != nullptr;
    json_decref(probe);
    // json_object_set_new takes a C string, so a name with a zero byte inside would be stored cut
    // short, under another key.
    return ok && s.find('\0') == std::string::npos;
  }
  // Takes over the caller's reference to value on every path, so callers can pass a fresh value
  // straight in and never release it. An existing member of the same name is replaced.
  PersistentNode SetMember(const PersistentNode& parent, const std::string& name, json_t* value) {
    json_t* p = parent.GetJSONValue();
    // value is null when jansson could not create it, for example from text that is not valid
    // UTF-8. The object is then left as it was.
    if (!parent.IsValid() || !p || !json_is_object(p) || !ValidUtf8(name) || !value) {
      json_decref(value);
      return {};
    }
    // The _new call consumes the reference even when it fails, so releasing it here would be one
    // release too many.
    if (json_object_set_new(p, name.c_str(), value) != 0) return {};
    return Wrap(json_object_get(p, name.c_str()));
  }

  PersistentNode AddChild(const PersistentNode& parent, const std::string& name) override {
    return SetMember(parent, name, json_object());
  }
  PersistentNode AddTextChild(const PersistentNode& parent, const std::string& name, const std::string& value) override {
    return SetMember(parent, name, json_stringn(value.data(), value.size()));
  }
  PersistentNode AddIntegerChild(const PersistentNode& parent, const std::string& name, int64_t value) override {
    return SetMember(parent, name, json_integer(value));
  }
  PersistentNode AddBoolChild(const PersistentNode& parent, const std::string& name, bool value) override {
    return SetMember(parent, name, json_boolean(value));
  }
  bool RemoveChild(const PersistentNode& node) override {
    if (!value_ || !json_is_object(value_)) return false;
    const char* key;
    json_t* v;
    json_object_foreach(value_, key, v) {
      if (v == node.GetJSONValue()) {
        // Deleting the entry invalidates the iteration, hence the return straight after it.
        json_object_del(value_, key);
        return true;
      }
    }
    return false;
  }
  std::u16string GetValue(const std::u16string& defaultValue) override {
    // The length is passed along because a JSON string may contain zero bytes, where a plain C
    // string would end.
    if (value_ && json_is_string(value_)) return ConvertUTF8ToU16(std::string(json_string_value(value_), json_string_length(value_)));
    return defaultValue;
  }
  int32_t GetIntValue(int32_t defaultValue) override {
    // Only a JSON integer counts. A string "5" or a real 5.0 gives the default, unlike the XML
    // adapter, which converts text.
    return value_ && json_is_integer(value_) ? static_cast<int32_t>(json_integer_value(value_)) : defaultValue;
  }
  int64_t GetInt64Value(int64_t defaultValue) override {
    return value_ && json_is_integer(value_) ? static_cast<int64_t>(json_integer_value(value_)) : defaultValue;
  }
  bool GetBoolValue(bool defaultValue) override {
    if (value_ && json_is_true(value_)) return true;
    if (value_ && json_is_false(value_)) return false;
    return defaultValue;
  }
  bool SetValue(const std::u16string& text) override {
    // A setter keeps the value's JSON type: text goes only into an existing string. It is changed
    // in place, so the parent and other adapters that hold the same value see the new text.
    if (!value_ || !json_is_string(value_)) return false;
    std::string utf8 = U16ToUTF8(text);
    return json_string_setn(value_, utf8.data(), utf8.size()) == 0;
  }
  bool SetIntValue(int64_t value) override {
    return value_ && json_is_integer(value_) && json_integer_set(value_, value) == 0;
  }
  bool SetBoolValue(bool value) override { return SetIntValue(value ? 1 : 0); }
  bool Attach(const PersistentNode& node) override {
    json_t* v = node.GetJSONValue();
    json_decref(value_);
    value_ = v ? json_incref(v) : nullptr;
    return true;
  }
  ePersistentValueType_tag GetValueType(const PersistentNode& node) override {
    json_t* v = node.GetJSONValue();
    if (!value_ || !v) return ePersistentValueNone;
    if (json_is_object(v)) return ePersistentValueObject;
    if (json_is_string(v)) return ePersistentValueString;
    if (json_is_integer(v)) return ePersistentValueInteger;
    if (json_is_boolean(v)) return ePersistentValueBoolean;
    // Arrays, reals and null have no type of their own in the enum and end up here.
    return ePersistentValueNone;
  }
  PersistentNode AddArray(const std::string& name) override {
    if (!value_) return {};
    // SetMember looks only at the kind and the pointer of the parent, so a node without an adapter
    // is enough. If this value is not an object, SetMember releases the new array.
    return SetMember(PersistentNode(value_, {}), name, json_array());
  }
  // Follows SetMember's ownership rule: v is consumed whether or not it is added.
  PersistentNode Append(json_t* v) {
    if (!value_ || !json_is_array(value_) || !v) {
      json_decref(v);
      return {};
    }
    if (json_array_append_new(value_, v) != 0) return {};
    // The new item is the last one: appending to an array of two makes the size 3 and fetches
    // index 2.
    return Wrap(json_array_get(value_, json_array_size(value_) - 1));
  }
  PersistentNode AppendString(const std::string& text) override { return Append(json_stringn(text.data(), text.size())); }
  PersistentNode AppendInteger(int64_t value) override { return Append(json_integer(value)); }
  PersistentNode AppendBool(bool value) override { return Append(json_boolean(value)); }
  PersistentNode AppendObject() override { return Append(json_object()); }
  PersistentNode GetItem(size_t index) override {
    if (!value_ || !json_is_array(value_) || index >= json_array_size(value_)) return {};
    return Wrap(json_array_get(value_, index));
  }
  PersistentNode GetNextSibling(const PersistentNode& node) override {
    // Searches this adapter's own members, so it must be attached to the parent object and not to
    // the node itself.
    if (!value_ || !json_is_object(value_)) return {};
    bool found = false;
    const char* key;
    json_t* v;
    json_object_foreach(value_, key, v) {
      // The test stands before the match so that the hit is returned one step later: with members
      // a, b, c and node b, found is set at b and c is returned. For c the loop runs out and the
      // result is empty.
      if (found) return Wrap(v);
      if (v == node.GetJSONValue()) found = true;
    }
    return {};
  }
  int64_t GetArraySize() override {
    return value_ && json_is_array(value_) ? static_cast<int64_t>(json_array_size(value_)) : -1;
  }
  PersistentNode GetNode() override {
    if (!value_) return {};
    AddRef();
    return PersistentNode(value_, TRefCountPtr<IPersistentWrapper>::Adopt(this));
  }
  std::vector<PersistentNode> GetChildren(const std::u16string& name) override {
    std::vector<PersistentNode> out;
    if (!value_ || !json_is_object(value_)) return out;
    std::u16string wanted = U16ToLower(name);
    const char* key;
    json_t* v;
    json_object_foreach(value_, key, v) {
      // Keys that differ only in case, such as "Port" and "port", are separate JSON members and
      // are both returned.
      if (KeyFoldsTo(key, wanted)) out.push_back(Wrap(v));
    }
    return out;
  }
  void RemoveAllChildren() override {}
  std::vector<PersistentNode> GetAllChildren() override {
    std::vector<PersistentNode> out;
    if (!value_ || !json_is_object(value_)) return out;
    const char* key;
    json_t* v;
    json_object_foreach(value_, key, v) out.push_back(Wrap(v));
    return out;
  }
  std::u16string GetNodeValue(const PersistentNode& node, const std::u16string&) override {
    json_t* v = node.GetJSONValue();
    if (v && json_is_string(v)) return ConvertUTF8ToU16(std::string(json_string_value(v), json_string_length(v)));
    return {};
  }
  std::u16string GetNodeName(const PersistentNode& node) override {
    if (!value_ || !json_is_object(value_)) return {};
    const char* key;
    json_t* v;
    json_object_foreach(value_, key, v) {
      if (v == node.GetJSONValue()) return UTF8ToU16(key);
    }
    return {};
  }

 private:
  json_t* value_;  // one counted reference
};

}  // namespace

// The kind alone decides the cast, so it has to tell the truth about raw. The result has no owner
// yet: it goes to AdoptWrapper, or it leaks.
IPersistentWrapper* CreatePersistentWrapper(void* raw, int32_t kind) {
  if (kind == PersistentNode::kXML) return new CXMLWrapper(static_cast<xmlNode*>(raw));
  if (kind == PersistentNode::kJSON) return new CJSONWrapper(static_cast<json_t*>(raw));
  return nullptr;
}

// An empty node has kind kNone and gets null, which ReadValue turns into the default.
IPersistentWrapper* CreatePersistentWrapper(const PersistentNode& node) {
  return CreatePersistentWrapper(node.GetRaw(), node.GetKind());
}
