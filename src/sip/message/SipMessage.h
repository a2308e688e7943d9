// A SIP request or response: start line, headers (parsed lazily, per header, on first
// access), body and transport facts (source tuple, came-from-network flag, forced target).
// Built by the parser from a datagram or a stream frame, or by the stack and the dialog
// layer from values. One thread per object; a copy is independent.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sip/base/BaseException.h"
#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/message/Contents.h"
#include "sip/message/HeaderAccess.h"
#include "sip/message/MethodTypes.h"
#include "sip/message/Uri.h"

namespace sip {

class RequestLine {
 public:
  RequestLine() = default;
  RequestLine(MethodTypes method, const Uri& uri) : method_(method), uri_(uri) {}
  MethodTypes& method() { return method_; }
  MethodTypes method() const { return method_; }
  Data& unknownMethodName() { return unknownMethodName_; }
  const Data& unknownMethodName() const { return unknownMethodName_; }
  const Data& methodName() const { return method_ == UNKNOWN ? unknownMethodName_ : getMethodName(method_); }
  Uri& uri() { return uri_; }
  const Uri& uri() const { return uri_; }
  Data& getSipVersion() { return sipVersion_; }
  const Data& getSipVersion() const { return sipVersion_; }
  void encode(std::ostream& os) const;
  void encodeTo(std::string& out) const;  // same text, appended to out

 private:
  MethodTypes method_ = UNKNOWN;
  Data unknownMethodName_;
  Uri uri_;
  Data sipVersion_ = "SIP/2.0";
};

class StatusLine {
 public:
  int& statusCode() { return code_; }
  int statusCode() const { return code_; }
  int& responseCode() { return code_; }
  int responseCode() const { return code_; }
  Data& reason() { return reason_; }
  const Data& reason() const { return reason_; }
  Data& getSipVersion() { return sipVersion_; }
  const Data& getSipVersion() const { return sipVersion_; }
  void encode(std::ostream& os) const;
  void encodeTo(std::string& out) const;  // same text, appended to out

 private:
  int code_ = 200;
  Data reason_;
  Data sipVersion_ = "SIP/2.0";
};

class SipMessage {
 public:
  // Raised for a missing header read through a constant message, and for header values the
  // stack refuses to add.
  class Exception : public BaseException {
   public:
    using BaseException::BaseException;
    const char* name() const noexcept override { return "SipMessage::Exception"; }
  };

  // Bounds on received messages; a message outside them is refused as a whole.
  struct Limits {
    size_t maxMessageSize = 256 * 1024;  // start line, headers and body
    size_t maxHeaders = 256;             // header lines after unfolding
    size_t maxLineLength = 16 * 1024;    // one header after unfolding
  };
  static Limits getDefaultLimits();
  static void setDefaultLimits(const Limits& limits);

  SipMessage();
  SipMessage(const SipMessage& o);
  SipMessage& operator=(const SipMessage& o);
  ~SipMessage();
  // A message's storage (about 5.7 KB with its room for header values) is past the sizes the
  // heap keeps per thread, so every message would go through its slower shared bins: the last
  // few freed on a thread are kept for the next message made there.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // Parses one complete message from a datagram. A Content-Length larger than the body
  // fails, a smaller one cuts the body; without Content-Length the body is the rest.
  // Throws ParseException (context "SipMessage").
  static std::unique_ptr<SipMessage> parse(const char* buffer, size_t length, bool isExternal = true,
                                           const Limits& limits = getDefaultLimits());
  // Same, from the header part of a stream frame: the body is given separately.
  static std::unique_ptr<SipMessage> parseHeaders(const char* buffer, size_t length, bool isExternal,
                                                  const Limits& limits);
  // A message fragment (message/sipfrag): start line required, headers and body optional,
  // no mandatory headers.
  static std::unique_ptr<SipMessage> parseFragment(const char* buffer, size_t length);
  // parse() that answers null instead of throwing.
  static std::unique_ptr<SipMessage> make(const Data& buffer, bool isExternal = false);
  // Text this stack encoded itself (a request kept to be sent again): no bounds, and no
  // mandatory headers, since a request gets its Via only when it is sent. Null when it
  // does not parse.
  static std::unique_ptr<SipMessage> parseOwn(const char* buffer, size_t length);

  // The reason when a header that every request and response carries (Via, To, From,
  // Call-ID, CSeq) is missing or unreadable, or a request's CSeq method differs from its
  // method; empty when the message passes.
  Data checkMandatoryHeaders() const;

  bool isRequest() const { return isRequest_; }
  bool isResponse() const { return !isRequest_; }
  void makeRequest(MethodTypes method, const Uri& uri);
  void makeResponse(int code, const Data& reason);
  RequestLine& header(const RequestLineTag&);
  const RequestLine& header(const RequestLineTag&) const;
  StatusLine& header(const StatusLineTag&);
  const StatusLine& header(const StatusLineTag&) const;
  // Method of a request, or the CSeq method of a response (UNKNOWN when unreadable).
  MethodTypes method() const;
  const Data& methodStr() const;
  int getResponseCode() const { return isRequest_ ? 0 : statusLine_.statusCode(); }

  // Typed access. A missing single header is created empty by the non-constant form and
  // raises SipMessage::Exception in the constant form. A malformed value raises
  // ParseException when it is read.
  template <class H>
  typename H::Type& header(const H& h);
  template <class H>
  const typename H::Type& header(const H& h) const;
  template <class H>
  bool exists(const H& h) const { return exists(h.getTypeNum()); }
  template <class H>
  void remove(const H& h) { remove(h.getTypeNum()); }
  // Inline: every typed read of a single header asks it first.
  bool exists(Headers::Type type) const {
    const ValueList* l = findList(type);
    return l != nullptr && l->size() > 0;
  }
  void remove(Headers::Type type);

  ParserContainer<StringCategory>& header(const ExtensionHeader& h);
  const ParserContainer<StringCategory>& header(const ExtensionHeader& h) const;
  bool exists(const ExtensionHeader& h) const;
  void remove(const ExtensionHeader& h);

  // Adds a raw value as the parser does: split at commas for the headers the parser splits,
  // dropped for a single-valued header already present, an extension header (by name) for
  // UNKNOWN. A value with CR, LF or NUL is refused with SipMessage::Exception: it would let
  // the caller's text start new header lines.
  void addHeader(Headers::Type type, const Data& name, const Data& value);

  // Raw texts of a standard header's values in message order (changed ones as written).
  std::vector<Data> getRawValues(Headers::Type type) const;
  // Names of the standard headers with a value that does not parse, in table order.
  std::vector<Data> getMalformedHeaders() const;
  // Extension headers in message order, with their raw values.
  std::vector<std::pair<Data, std::vector<Data>>> getExtensionHeaders() const;

  // Body. getContents creates the body object for the received text on first use (the
  // registered class for its Content-Type); null without a body.
  Contents* getContents() const;
  void setContents(std::unique_ptr<Contents> contents);
  void setContents(const Contents* contents);
  std::unique_ptr<Contents> releaseContents();
  void setBody(const Data& body) { body_ = body; contents_.reset(); }
  Data getBodyData() const;  // the body text as it is written
  bool hasBody() const { return contents_ != nullptr || !body_.empty(); }

  void encode(std::ostream& os) const;
  Data getEncoded() const;
  // Fragment form: no Content-Length line when there is no body.
  void encodeFragment(std::ostream& os) const;
  // One line for the log: "SipReq: INVITE sip:bob@b.example tid=z9hG4bK1 cseq=1 INVITE from(wire)".
  Data brief() const;
  // Branch of the top Via, empty when there is none.
  Data getTransactionId() const;

  bool isExternal() const { return isExternal_; }
  void setFromExternal(bool external) { isExternal_ = external; }
  const Tuple& getSource() const { return source_; }
  void setSource(const Tuple& t) { source_ = t; }
  const Tuple& getDestination() const { return destination_; }
  void setDestination(const Tuple& t) { destination_ = t; }
  // A target that overrides the Request-URI and Route set when the message is sent.
  bool hasForceTarget() const { return forceTarget_ != nullptr; }
  const Uri& getForceTarget() const;
  void setForceTarget(const Uri& uri) { forceTarget_ = std::make_unique<Uri>(uri); }
  void clearForceTarget() { forceTarget_.reset(); }

 private:
  struct ValueList {
    RawValues raw;                                 // values as received or added
    InlineContainer parsed;                        // set on first typed access
    size_t size() const { return parsed ? parsed->size() : raw.size(); }
  };
  struct ExtensionEntry {
    Data name;  // as received
    ValueList values;
  };
  enum class Mode { Datagram, Headers, Fragment };

  static std::unique_ptr<SipMessage> parseImpl(const char* buffer, size_t length, bool isExternal,
                                               const Limits& limits, Mode mode);
  void parseStartLine(const char* line, size_t length);
  // wire: the value lies in the message's copy of the received bytes (wire_).
  void addFromWire(Headers::Type type, const char* name, size_t nameLen, const char* value, size_t valueLen,
                   bool wire);
  void appendValues(ValueList& list, Headers::Type type, const char* value, size_t length, bool wire);
  ValueList& list(Headers::Type type) const {
    const uint8_t slot = slotOf_.at(static_cast<size_t>(type));
    return slot != kNoSlot ? slotAt(slot) : newSlot(type);
  }
  ValueList& newSlot(Headers::Type type) const;
  ExtensionEntry* findExtension(const Data& name) const;
  template <class T>
  ParserContainer<T>& container(Headers::Type type) const;
  void encodeHeadersTo(std::string& out) const;
  size_t encodedSizeHint() const;  // for reserving the encoder's buffer
  void encodeTo(std::string& out, bool fragment) const;
  [[noreturn]] void missing(Headers::Type type) const;

  // Declared first, so it outlives every container placed in it.
  mutable ContainerRoom room_;
  bool isRequest_ = true;
  RequestLine requestLine_;
  StatusLine statusLine_;
  // Standard headers: slotOf_[type] indexes the slots (kNoSlot: never present). Only the
  // headers a message carries take room.
  static constexpr uint8_t kNoSlot = 0xff;
  static_assert(Headers::MAX_HEADERS < kNoSlot, "slot index must fit");
  const ValueList* findList(Headers::Type type) const {
    if (!Headers::isValid(type)) return nullptr;
    const uint8_t slot = slotOf_[static_cast<size_t>(type)];
    return slot == kNoSlot ? nullptr : &slotAt(slot);
  }
  mutable std::array<uint8_t, Headers::MAX_HEADERS> slotOf_;
  // The first slots live in the message itself; all slots keep their address, since
  // callers hold references to containers while adding other headers. Inline slots are
  // made as headers arrive: a message that carries a dozen headers neither clears nor
  // destroys the rest.
  static constexpr size_t kInlineSlots = 16;
  ValueList& slotAt(size_t index) const {
    return index < kInlineSlots ? std::launder(reinterpret_cast<ValueList*>(inlineSlots_))[index]
                                : *moreSlots_[index - kInlineSlots];
  }
  void destroySlots() noexcept;
  alignas(ValueList) mutable unsigned char inlineSlots_[kInlineSlots * sizeof(ValueList)];
  mutable std::vector<std::unique_ptr<ValueList>> moreSlots_;
  mutable size_t slotCount_ = 0;
  mutable std::array<uint64_t, 2> present_{};  // types with a slot, for the encoder
  static_assert(Headers::MAX_HEADERS <= 128, "present_ holds a bit per type");
  mutable std::vector<std::unique_ptr<ExtensionEntry>> extensions_;
  // Received bytes (headers, and the body of a datagram); raw values and the values parsed
  // from them view into them. wireLength_: the header part.
  std::shared_ptr<const char[]> wire_;
  size_t wireLength_ = 0;
  // Received or set text; handed over to contents_ when that is made from it.
  mutable Data body_;
  mutable std::unique_ptr<Contents> contents_;  // created from body_ on first use, or set
  bool isExternal_ = false;
  Tuple source_;
  Tuple destination_;
  std::unique_ptr<Uri> forceTarget_;  // set for few messages; null: none
};

std::ostream& operator<<(std::ostream& os, const SipMessage& msg);

template <class T>
ParserContainer<T>& SipMessage::container(Headers::Type type) const {
  ValueList& l = list(type);
  if (!l.parsed) l.parsed.emplace<ParserContainer<T>>(room_, std::move(l.raw));
  return static_cast<ParserContainer<T>&>(*l.parsed);
}

template <class H>
typename H::Type& SipMessage::header(const H& h) {
  auto& c = container<typename H::Element>(h.getTypeNum());
  if constexpr (H::multi) {
    return c;
  } else {
    if (c.empty()) c.push_back(typename H::Element());
    return c.front();
  }
}

template <class H>
const typename H::Type& SipMessage::header(const H& h) const {
  if constexpr (H::multi) {
    return container<typename H::Element>(h.getTypeNum());
  } else {
    if (!exists(h.getTypeNum())) missing(h.getTypeNum());
    return container<typename H::Element>(h.getTypeNum()).front();
  }
}

}  // namespace sip
