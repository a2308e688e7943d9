// Nodes of a settings document and their adapters: PersistentNode (one libxml2 element or
// one jansson value) and IPersistentWrapper with CXMLWrapper and CJSONWrapper, so that the
// same Persist code reads and writes XML and JSON. Used on the thread that owns the document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/RefCount.h"

struct _xmlNode;
struct json_t;

enum ePersistentValueType_tag : int {
  ePersistentValueNone = 0,
  ePersistentValueInteger = 1,
  ePersistentValueString = 2,
  ePersistentValueBoolean = 3,
  ePersistentValueObject = 7,
};

class IPersistentWrapper;

// Takes the first reference of a freshly created wrapper (created with count 0).
TRefCountPtr<IPersistentWrapper> AdoptWrapper(IPersistentWrapper* wrapper);

class PersistentNode {
 public:
  enum Kind : int32_t { kNone = 0, kXML = 1, kJSON = 2 };

  PersistentNode() = default;
  PersistentNode(_xmlNode* node, TRefCountPtr<IPersistentWrapper> wrapper);
  PersistentNode(json_t* value, TRefCountPtr<IPersistentWrapper> wrapper);

  bool IsValid() const { return kind_ != kNone && node_ != nullptr; }
  int32_t GetKind() const { return kind_; }
  void* GetRaw() const { return node_; }
  _xmlNode* GetXMLNode() const { return kind_ == kXML ? static_cast<_xmlNode*>(node_) : nullptr; }
  json_t* GetJSONValue() const { return kind_ == kJSON ? static_cast<json_t*>(node_) : nullptr; }
  const TRefCountPtr<IPersistentWrapper>& GetWrapper() const { return wrapper_; }

  ePersistentValueType_tag GetValueType() const;
  std::u16string GetName() const;
  std::u16string GetValue(const std::u16string& defaultValue) const;
  int32_t GetIntValue(int32_t defaultValue) const;
  int64_t GetInt64Value(int64_t defaultValue) const;
  bool GetBoolValue(bool defaultValue) const;
  bool SetValue(const std::u16string& text) const;
  bool SetIntValue(int64_t value) const;
  bool SetBoolValue(bool value) const;

 private:
  template <typename T, typename Arg>
  T ReadValue(T (IPersistentWrapper::*read)(Arg), const T& defaultValue) const;

  void* node_ = nullptr;
  int32_t kind_ = kNone;
  TRefCountPtr<IPersistentWrapper> wrapper_;
};

class IPersistentWrapper : public TRefCount {
 public:
  ~IPersistentWrapper() override = default;
  virtual PersistentNode AddChild(const PersistentNode& parent, const std::string& name) = 0;
  virtual PersistentNode AddTextChild(const PersistentNode& parent, const std::string& name, const std::string& value) = 0;
  virtual PersistentNode AddIntegerChild(const PersistentNode& parent, const std::string& name, int64_t value) = 0;
  virtual PersistentNode AddBoolChild(const PersistentNode& parent, const std::string& name, bool value) = 0;
  virtual bool RemoveChild(const PersistentNode& node) = 0;
  virtual std::u16string GetValue(const std::u16string& defaultValue) = 0;
  virtual int32_t GetIntValue(int32_t defaultValue) = 0;
  virtual int64_t GetInt64Value(int64_t defaultValue) = 0;
  virtual bool GetBoolValue(bool defaultValue) = 0;
  virtual bool SetValue(const std::u16string& text) = 0;
  virtual bool SetIntValue(int64_t value) = 0;
  virtual bool SetBoolValue(bool value) = 0;
  virtual bool Attach(const PersistentNode& node) = 0;
  virtual ePersistentValueType_tag GetValueType(const PersistentNode& node) = 0;
  virtual PersistentNode AddArray(const std::string& name) = 0;
  virtual PersistentNode AppendString(const std::string& text) = 0;
  virtual PersistentNode AppendInteger(int64_t value) = 0;
  virtual PersistentNode AppendBool(bool value) = 0;
  virtual PersistentNode AppendObject() = 0;
  virtual PersistentNode GetItem(size_t index) = 0;
  virtual PersistentNode GetNextSibling(const PersistentNode& node) = 0;
  virtual int64_t GetArraySize() = 0;
  virtual PersistentNode GetNode() = 0;
  virtual std::vector<PersistentNode> GetChildren(const std::u16string& name) = 0;
  virtual void RemoveAllChildren() = 0;
  virtual std::vector<PersistentNode> GetAllChildren() = 0;
  virtual std::u16string GetNodeValue(const PersistentNode& node, const std::u16string& defaultValue) = 0;
  virtual std::u16string GetNodeName(const PersistentNode& node) = 0;
};

// A new adapter (count 0) over the node: XML for kind 1, JSON for kind 2, null otherwise.
IPersistentWrapper* CreatePersistentWrapper(const PersistentNode& node);
// Same, for a raw node of the given kind.
IPersistentWrapper* CreatePersistentWrapper(void* raw, int32_t kind);
