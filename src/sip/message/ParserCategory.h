// Base of every typed header value: holds the raw text as received and parses it on first
// access (lazy), so a header nobody reads costs nothing and a malformed one fails only when
// it is read. A value that was never changed is written back exactly as received.
// Used by SipMessage and its containers. One thread per object.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "sip/base/Data.h"
#include "sip/base/ParseBuffer.h"
#include "sip/message/ParameterList.h"
#include "sip/message/ParserContainer.h"

namespace sip {

class ParserCategory {
 public:
  ParserCategory() : parsed_(true), modified_(true) {}
  // A value from the wire: parsed on first access.
  explicit ParserCategory(const Data& raw) : raw_(raw), text_(raw_.view()), parsed_(false), modified_(false) {}
  explicit ParserCategory(Data&& raw) : raw_(std::move(raw)), text_(raw_.view()), parsed_(false), modified_(false) {}
  // A value over the message's wire text, which outlives it; a copy takes its own text.
  explicit ParserCategory(WireText wire) : text_(wire.text), parsed_(false), modified_(false) {}
  virtual ~ParserCategory() = default;
  ParserCategory(const ParserCategory& o)
      : params_(o.params_), raw_(o.text_), text_(raw_.view()), parsed_(o.parsed_), modified_(o.modified_) {}
  ParserCategory& operator=(const ParserCategory& o) {
    if (this == &o) return *this;
    params_ = o.params_;
    raw_ = Data(o.text_);
    text_ = raw_.view();
    parsed_ = o.parsed_;
    modified_ = o.modified_;
    return *this;
  }

  virtual std::unique_ptr<ParserCategory> cloneCategory() const = 0;
  virtual const char* errorContext() const = 0;

  // Parses once; throws ParseException with the category as context. A failed parse is
  // retried (and fails again) on the next access.
  void checkParsed() const;
  // True when the value parses; catches the ParseException.
  bool isWellFormed() const;
  bool isParsed() const { return parsed_; }

  // The raw text when unchanged, else the text written from the fields.
  void encode(std::ostream& os) const;
  // Same text, appended to out (the message encoder writes into one buffer).
  void encodeTo(std::string& out) const;
  Data valueText() const;
  std::string_view raw() const { return text_; }
  // True while the value is written back as received (raw()).
  bool unchanged() const { return !modified_; }

  ParameterList& params() { writable(); return params_; }
  const ParameterList& params() const { checkParsed(); return params_; }
  bool exists(const ParamName& p) const { checkParsed(); return params_.exists(p); }
  // Empty when absent.
  const Data& param(const ParamName& p) const { checkParsed(); return params_.get(p.name); }
  void setParam(const ParamName& p, const Data& value, bool quoted = false) { writable(); params_.set(p.name, value, quoted); }
  void setFlag(const ParamName& p) { writable(); params_.setFlag(p.name); }
  void remove(const ParamName& p) { writable(); params_.remove(p.name); }
  bool exists(const Data& name) const { checkParsed(); return params_.exists(name); }
  const Data& param(const Data& name) const { checkParsed(); return params_.get(name); }
  void setParam(const Data& name, const Data& value, bool quoted = false) { writable(); params_.set(name, value, quoted); }

 protected:
  virtual void parse(ParseBuffer& pb) = 0;
  virtual void encodeParsed(std::ostream& os) const = 0;
  // For non-constant accessors: parse first, then write from the fields from now on.
  void writable() { checkParsed(); modified_ = true; }
  // Requires nothing but white space to be left.
  static void expectEnd(ParseBuffer& pb);

  mutable ParameterList params_;

 private:
  Data raw_;               // own copy of the text, unless it lies in the message's wire text
  std::string_view text_;  // the value as received
  mutable bool parsed_;
  bool modified_;
};

std::ostream& operator<<(std::ostream& os, const ParserCategory& c);

}  // namespace sip
