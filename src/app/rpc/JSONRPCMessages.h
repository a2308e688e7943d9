// The JSON-RPC 2.0 messages of the RPC API and the plug-in protocol: a request (or a
// notification), the server's callback request, and a response carrying one result, a list
// of results or an error. Each persists itself through Persist(PropertyBag&, bool) over a
// JSON document. Built, filled and read by one thread at a time, handed on by unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/framework/Persistent.h"
#include "app/framework/PropertyArray.h"
#include "app/framework/PropertyVar.h"

struct json_t;

enum eJSONRPCErrorCode_tag : int {
  eJSONRPCParseError = -32700,
  eJSONRPCInvalidRequest = -32600,
  eJSONRPCMethodNotFound = -32601,
  eJSONRPCInvalidParams = -32602,
  eJSONRPCGeneralError = 0,
  eJSONRPCAccessDenied = 1,
  eJSONRPCExecuteFailed = 2,
  eJSONRPCRootBindingNotFound = 3,
  eJSONRPCGetterFailed = 4,
  eJSONRPCSetterFailed = 5,
  eJSONRPCLimitReached = 6,
};

class CJSONRPCBase : public CPersistent {
 public:
  CJSONRPCBase() : version_(u"2.0") {}
  ~CJSONRPCBase() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  // The version is exactly "2.0".
  virtual bool IsValid() const;

  const std::u16string& GetVersion() const { return version_.GetValue(); }
  const CVariant& GetId() const { return id_.GetValue(); }
  void SetId(const CVariant& id) { id_.SetValue(id); }
  // The message's document built straight, the same tree Persist(bag, true) builds, for
  // the messages that send most often (answers with one plain value or an error); null for
  // the others, which are written through the bag.
  virtual json_t* NewDirectDocument() const { return nullptr; }
  // Appends the message's wire text (as JSONRPCMessageText writes it) without a document,
  // for the answers whose values are plain (integers, truth values, object references and
  // printable ASCII texts); false, with nothing appended, for the others.
  virtual bool AppendPlainText(std::string& /*out*/) const { return false; }

 protected:
  CPropertyString version_;  // "jsonrpc"
  CPropertyVariant id_;      // "id": LONG, non-empty STRING or EMPTY
};

// True when the id is LONG, or STRING and not empty.
bool HasValidId(const CJSONRPCBase& message);

// How much of a method name the log and an error answer show: a longer name is cut after
// this many characters and ends in "…". No method has a longer name, so a request read from
// a client keeps only what would be shown (a stranger's megabyte name is never copied whole).
constexpr size_t kShownMethodChars = 64;
// The name as shown: its first kShownMethodChars characters (code points), then "…" when
// it was longer.
std::u16string ShownMethod(std::u16string_view method);
// The bytes of a UTF-8 name's first kShownMethodChars characters (all of them when shorter).
size_t ShownMethodBytes(std::string_view utf8);

class CJSONRPCRequest : public CJSONRPCBase {
 public:
  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  // A valid base, a method and an id: a notification is not valid.
  bool IsValid() const override;
  bool HasNoId() const { return GetId().GetType() == CVariant::EMPTY; }

  const std::u16string& GetMethod() const { return method_.GetValue(); }
  void SetMethod(const std::u16string& method) { method_ = method; }
  TPropertyArray<CPropertyVariant>& GetParams() { return params_; }
  const TPropertyArray<CPropertyVariant>& GetParams() const { return params_; }
  void AddParam(const CVariant& value) { params_.Append(new CPropertyVariant(value)); }
  // Reads a fresh request straight from its parsed document, with the same result as
  // Persist(bag, false) over it. False, with nothing read, for a shape left to that path: a
  // member named in another case or with non-ASCII letters, "result" or "error", an object
  // argument that is no object reference.
  bool LoadUsual(const json_t* root);
  // The same from the received text itself, when it is plain JSON (see CPlainJSONDocument),
  // without a parsed document; false, with nothing read, for any other text, which is then
  // parsed and read the full way.
  bool LoadUsualText(std::string_view text);
  // The request's text written without a document (a callback the server sends): when every
  // param is an integer, a truth value, an object reference or a printable ASCII text.
  bool AppendPlainText(std::string& out) const override;
  // Its text was JSON whose strings carried an escape no text value can take (U+0000, a lone
  // surrogate), read with those replaced: it is answered under its id as a param of the wrong
  // type would be, rather than as text that is not JSON (without an id).
  bool HasUntakableText() const { return untakableText_; }
  void MarkUntakableText() { untakableText_ = true; }

 private:
  template <class Tree>
  bool LoadUsualFrom(const Tree& tree, typename Tree::Ref root);
  bool untakableText_ = false;

  CPropertyString method_;                   // "method"
  TPropertyArray<CPropertyVariant> params_;  // "params", written only when not empty
};

// A request the server sends its client; its id is a fresh identifier text.
class CJSONRPCCallback : public CJSONRPCRequest {
 public:
  CJSONRPCCallback();
};

class CJSONRPCResponse : public CJSONRPCBase {
 public:
  // An empty response, to be loaded from a received text.
  CJSONRPCResponse() = default;
  // The response to request: its id, no error yet.
  explicit CJSONRPCResponse(const CJSONRPCRequest& request) { id_.SetValue(request.GetId()); }

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  // data, when not empty, is the JSON-RPC error's "data": why, beside a message that is fixed.
  void SetError(int code, const std::u16string& message, const std::u16string& data = u"");
  bool IsError() const { return isError_; }
  // Values that hold API objects keep only their ids (what the text carries), so that the
  // response may be written and freed away from the objects' thread.
  virtual void KeepIdentitiesOnly() {}
  int GetErrorCode() const { return errorCode_; }
  const std::u16string& GetErrorMessage() const { return errorMessage_.GetValue(); }
  const std::u16string& GetErrorData() const { return errorData_.GetValue(); }
  json_t* NewDirectDocument() const override;
  bool AppendPlainText(std::string& out) const override;

 protected:
  // Writes "result"; saving only.
  virtual void PersistResult(PropertyBag& bag) = 0;
  // Adds "result" to the document as PersistResult would; false when it is not built straight.
  virtual bool AddDirectResult(json_t*) const { return false; }
  // Appends the text of "result"'s value as the document would write it; false when it is
  // not plain.
  virtual bool AppendPlainResult(std::string&) const { return false; }

 private:
  bool isError_ = false;
  int errorCode_ = 0;
  CPropertyString errorMessage_;
  CPropertyString errorData_;  // empty: the error has no "data"
};

class CJSONRPCResponseScalar : public CJSONRPCResponse {
 public:
  using CJSONRPCResponse::CJSONRPCResponse;
  void SetResult(CPropertyVariant&& value) { result_ = std::move(value); }
  void SetResult(const CVariant& value) { result_.SetValue(value); }
  const CVariant& GetResult() const { return result_.GetValue(); }
  void KeepIdentitiesOnly() override;

 protected:
  void PersistResult(PropertyBag& bag) override;
  bool AddDirectResult(json_t* document) const override;
  bool AppendPlainResult(std::string& out) const override;

 private:
  CPropertyVariant result_;
};

class CJSONRPCResponseArray : public CJSONRPCResponse {
 public:
  using CJSONRPCResponse::CJSONRPCResponse;
  void SetResult(TPropertyArray<CPropertyVariant>&& list) { result_ = std::move(list); }
  void KeepIdentitiesOnly() override;

 protected:
  void PersistResult(PropertyBag& bag) override;

 private:
  TPropertyArray<CPropertyVariant> result_;
};

// True when the document's root object has a member "result" or "error".
bool IsJSONRPCResponse(PropertyBag& root);
// A truth-value parameter: true when it is true or a non-zero number.
bool JSONRPCTruthValue(const CVariant& value);
// The message as the text that goes on the wire (two-space indented JSON).
std::string JSONRPCMessageText(CJSONRPCBase& message);
// The same into out (replacing what it held), whose room is reused.
void WriteJSONRPCMessageText(CJSONRPCBase& message, std::string& out);
