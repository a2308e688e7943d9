// The usual request read straight from its parsed document, or from its text where that is
// plain JSON (CPlainJSONDocument), on the connection's reader: the same values the bag path
// (CJSONRPCRequest::Persist) gives, without its adapters, per-member text conversions and
// case-folded copies, which cost more than the rest of a "get" request. Both trees are read
// by the same code. A shape the two paths could read differently is left to the bag path,
// unread.
#include <jansson.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"
#include "app/rpc/PlainJSONDocument.h"

namespace {

// The member names the bag path compares case-blind (they are all in lower case).
constexpr std::string_view kVersion = "jsonrpc";
constexpr std::string_view kId = "id";
constexpr std::string_view kMethod = "method";
constexpr std::string_view kParams = "params";
constexpr std::string_view kType = "type";
constexpr std::string_view kScriptObject = "scriptobject";

// Whether the key is all ASCII, where case folding is A-Z only (a non-ASCII letter may fold
// to an ASCII one, as the bag path folds).
bool IsAsciiKey(std::string_view key) {
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80) return false;
  }
  return true;
}

// Whether an ASCII key folds to name (which is in lower case), without a folded copy.
bool FoldsTo(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != name[i]) return false;
  }
  return true;
}

std::u16string Text(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  if (i < bytes.size()) return ConvertUTF8ToU16(bytes);
  return std::u16string(bytes.begin(), bytes.end());
}

// The two trees the reader reads the same way: jansson's, and the plain document's.
enum class NodeKind { kObject, kArray, kString, kInteger, kReal, kTrue, kFalse, kNull };

struct JanssonTree {
  using Ref = const json_t*;
  static NodeKind Kind(Ref node) {
    switch (json_typeof(node)) {
      case JSON_OBJECT: return NodeKind::kObject;
      case JSON_ARRAY: return NodeKind::kArray;
      case JSON_STRING: return NodeKind::kString;
      case JSON_INTEGER: return NodeKind::kInteger;
      case JSON_REAL: return NodeKind::kReal;
      case JSON_TRUE: return NodeKind::kTrue;
      case JSON_FALSE: return NodeKind::kFalse;
      default: return NodeKind::kNull;
    }
  }
  static std::string_view String(Ref node) { return {json_string_value(node), json_string_length(node)}; }
  static int64_t Integer(Ref node) { return json_integer_value(node); }
  // f(name, value) for each member in the document's order, until it answers false.
  template <class F>
  static bool EachMember(Ref object, F f) {
    const char* key;
    size_t length;
    json_t* value;
    json_object_keylen_foreach(const_cast<json_t*>(object), key, length, value) {
      if (!f(std::string_view(key, length), static_cast<Ref>(value))) return false;
    }
    return true;
  }
  static size_t ItemCount(Ref array) { return json_array_size(array); }
  template <class F>
  static bool EachItem(Ref array, F f) {
    for (size_t i = 0; i < json_array_size(array); ++i)
      if (!f(static_cast<Ref>(json_array_get(array, i)))) return false;
    return true;
  }
};

struct PlainTree {
  using Ref = const CPlainJSONDocument::Node*;
  using K = CPlainJSONDocument::Kind;
  const CPlainJSONDocument& document;

  static NodeKind Kind(Ref node) {
    switch (node->kind) {
      case K::kObject: return NodeKind::kObject;
      case K::kArray: return NodeKind::kArray;
      case K::kString: return NodeKind::kString;
      case K::kInteger: return NodeKind::kInteger;
      case K::kTrue: return NodeKind::kTrue;
      case K::kFalse: return NodeKind::kFalse;
      case K::kNull: break;
    }
    return NodeKind::kNull;
  }
  std::string_view String(Ref node) const { return document.Text(*node); }
  static int64_t Integer(Ref node) { return node->integer; }
  template <class F>
  bool EachMember(Ref object, F f) const {
    return EachItem(object, [&](Ref value) { return f(document.Name(*value), value); });
  }
  size_t ItemCount(Ref array) const {
    size_t count = 0;
    EachItem(array, [&](Ref) { return ++count, true; });
    return count;
  }
  template <class F>
  bool EachItem(Ref array, F f) const {
    for (size_t i = static_cast<size_t>(array - &document.At(0)) + 1; i < array->end; i = document.At(i).end)
      if (!f(&document.At(i))) return false;
    return true;
  }
};

// The members of an object argument, found as the bag path finds them: the first whose
// folded key matches, in the document's order.
template <class Tree>
struct ObjectMembers {
  typename Tree::Ref type = nullptr;
  typename Tree::Ref scriptObject = nullptr;
};

template <class Tree>
bool FindObjectMembers(const Tree& tree, typename Tree::Ref object, ObjectMembers<Tree>& members) {
  return tree.EachMember(object, [&](std::string_view key, typename Tree::Ref value) {
    if (!IsAsciiKey(key)) return false;
    if (!members.type && FoldsTo(key, kType)) members.type = value;
    if (!members.scriptObject && FoldsTo(key, kScriptObject)) members.scriptObject = value;
    return true;
  });
}

// A value as CPropertyVariant reads it from its own node; nothing for one the bag path reads
// with a side effect (an object that is no object reference is logged there).
template <class Tree>
std::optional<CVariant> ReadValue(const Tree& tree, typename Tree::Ref node) {
  CVariant value;
  switch (tree.Kind(node)) {
    case NodeKind::kInteger:
      value.SetNumber(static_cast<uint64_t>(tree.Integer(node)));
      value.SetType(CVariant::LONG);
      return value;
    case NodeKind::kString:
      value.SetText(Text(tree.String(node)));
      value.SetType(CVariant::STRING);
      return value;
    case NodeKind::kTrue:
    case NodeKind::kFalse:
      value.SetNumber(tree.Kind(node) == NodeKind::kTrue ? 1 : 0);
      value.SetType(CVariant::BOOLEAN);
      return value;
    case NodeKind::kObject: {
      ObjectMembers<Tree> members;
      if (!FindObjectMembers(tree, node, members)) return std::nullopt;
      if (!members.type || tree.Kind(members.type) != NodeKind::kString ||
          Text(tree.String(members.type)) != u"scriptObject")
        return std::nullopt;
      const auto identity = members.scriptObject;
      value.SetNumber(
          identity && tree.Kind(identity) == NodeKind::kInteger ? static_cast<uint64_t>(tree.Integer(identity)) : 0);
      value.SetType(CVariant::SCRIPTOBJECT);
      return value;
    }
    default: return value;  // a real, null and arrays leave the value empty
  }
}

}  // namespace

bool CJSONRPCRequest::LoadUsual(const json_t* root) {
  if (!root || !json_is_object(root)) return false;
  return LoadUsualFrom(JanssonTree{}, root);
}

bool CJSONRPCRequest::LoadUsualText(std::string_view text) {
  CPlainJSONDocument document;
  if (!document.Parse(text)) return false;
  return LoadUsualFrom(PlainTree{document}, &document.At(0));
}

template <class Tree>
bool CJSONRPCRequest::LoadUsualFrom(const Tree& tree, typename Tree::Ref root) {
  using Ref = typename Tree::Ref;
  Ref version = nullptr;
  Ref id = nullptr;
  Ref method = nullptr;
  Ref params = nullptr;
  bool usual = true;
  tree.EachMember(root, [&](std::string_view exact, Ref value) {
    if (!IsAsciiKey(exact)) return usual = false;
    if (FoldsTo(exact, "result") || FoldsTo(exact, "error")) return usual = false;  // an answer, or one in disguise
    // A member the bag path finds case-blind is read here only when spelled exactly so:
    // duplicates in the same spelling are refused by the parser, so each is found once.
    const std::pair<std::string_view, Ref*> known[] = {
        {kVersion, &version}, {kId, &id}, {kMethod, &method}, {kParams, &params}};
    for (const auto& [name, slot] : known) {
      if (!FoldsTo(exact, name)) continue;
      if (exact != name) return usual = false;
      *slot = value;
      break;
    }
    return true;
  });
  if (!usual) return false;

  std::optional<CVariant> idValue = id ? ReadValue(tree, id) : CVariant();
  if (!idValue) return false;
  std::vector<CVariant> arguments;
  if (params && tree.Kind(params) == NodeKind::kArray) {
    arguments.reserve(tree.ItemCount(params));
    const bool read = tree.EachItem(params, [&](Ref item) {
      std::optional<CVariant> argument = ReadValue(tree, item);
      if (!argument) return false;
      arguments.push_back(std::move(*argument));
      return true;
    });
    if (!read) return false;
  }

  const auto nonEmptyString = [&](Ref node) {
    return node && tree.Kind(node) == NodeKind::kString && !tree.String(node).empty();
  };
  if (nonEmptyString(version)) version_ = Text(tree.String(version));
  id_.SetValue(*idValue);
  // As the bag path: a value it reads marks the id modified; null and arrays it passes by.
  if (id && tree.Kind(id) != NodeKind::kNull && tree.Kind(id) != NodeKind::kArray) id_.SetModified(true);
  if (!HasValidId(*this)) id_.SetValue(CVariant());
  if (nonEmptyString(method)) {
    const std::string_view name = tree.String(method);
    const size_t shown = ShownMethodBytes(name);
    method_ = shown == name.size() ? Text(name) : Text(name.substr(0, shown)) + u"\u2026";
  }
  for (CVariant& argument : arguments) {
    auto* item = new CPropertyVariant(argument);
    item->SetModified(true);
    params_.Append(item);
  }
  return true;
}
