// Message bodies. LazyParser holds a body's received text and parses it the first time a
// field is read; a body that was not changed is written back exactly as received.
// Contents is the base of every body type (SDP, PIDF, sipfrag, the engine's own bodies);
// the factory map (ContentsFactory.h) turns a received body into its class by MIME type.
// One thread per object.
#pragma once

#include <iosfwd>
#include <memory>
#include <utility>

#include "sip/base/Data.h"
#include "sip/base/ParseBuffer.h"
#include "sip/message/Mime.h"

namespace sip {

// Received text of a body or header field; owns its copy. A value made from an rvalue
// hands its text on to the first body built from it instead of having it copied (a body
// of a received message is large and was already copied once out of the datagram).
class HeaderFieldValue {
 public:
  HeaderFieldValue() = default;
  HeaderFieldValue(const char* buffer, size_t length) : text_(buffer, length) {}
  explicit HeaderFieldValue(const Data& text) : text_(text) {}
  explicit HeaderFieldValue(Data&& text) : text_(std::move(text)), handOver_(true) {}
  const char* getBuffer() const { return text_.data(); }
  size_t getLength() const { return text_.size(); }
  const Data& text() const { return text_; }
  // The text for a body to keep: moved out once when this value was made from an rvalue,
  // copied otherwise.
  Data takeText() const {
    if (!handOver_) return text_;
    handOver_ = false;
    return std::move(text_);
  }

 private:
  mutable Data text_;
  mutable bool handOver_ = false;
};

class LazyParser {
 public:
  LazyParser() : hasRaw_(false), parsed_(true), modified_(true) {}
  explicit LazyParser(const HeaderFieldValue& hfv) : raw_(hfv.takeText()), hasRaw_(true), parsed_(false), modified_(false) {}
  virtual ~LazyParser() = default;
  LazyParser(const LazyParser&) = default;
  LazyParser& operator=(const LazyParser&) = default;

  // Parses once; throws ParseException. A failed parse fails again on the next access.
  void checkParsed() const;
  // Runs the parse and reports whether it succeeded (catches the ParseException).
  bool isWellFormed() const;
  bool isParsed() const { return parsed_; }
  // The received text when unchanged, else the text written from the fields.
  void encode(std::ostream& os) const;
  // The received text when unchanged (nullptr otherwise), for encoders that copy it whole.
  const Data* unchangedText() const { return hasRaw_ && !modified_ ? &raw_ : nullptr; }

  virtual void parse(ParseBuffer& pb) = 0;
  virtual void encodeParsed(std::ostream& os) const = 0;
  virtual const char* errorContext() const = 0;

 protected:
  // For non-constant accessors: parse first, then write from the fields from now on.
  void writable() { checkParsed(); modified_ = true; }
  const Data& rawText() const { return raw_; }

 private:
  Data raw_;
  bool hasRaw_;
  mutable bool parsed_;
  bool modified_;
};

class Contents : public LazyParser {
 public:
  explicit Contents(const Mime& type) : type_(type) {}
  Contents(const HeaderFieldValue& hfv, const Mime& type) : LazyParser(hfv), type_(type) {}
  ~Contents() override = default;

  virtual std::unique_ptr<Contents> clone() const = 0;
  const Mime& getType() const { return type_; }
  // The body text as it goes into a message.
  Data getBodyData() const;
  // Appends the parsed body's text; bodies that can write into a string directly skip the
  // stream.
  virtual void encodeParsedTo(std::string& out) const;

  // A body object for received text of this MIME type: the registered class, or
  // GenericContents when none is registered. Never null.
  static std::unique_ptr<Contents> createContents(const Mime& type, const Data& text);
  // Same, taking the text over.
  static std::unique_ptr<Contents> createContents(const Mime& type, Data&& text);

 protected:
  Mime type_;
};

std::ostream& operator<<(std::ostream& os, const Contents& c);

}  // namespace sip
