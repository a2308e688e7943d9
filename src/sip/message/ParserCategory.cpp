// Lazily parsed header value; see ParserCategory.h.
#include "sip/message/ParserCategory.h"

#include <ostream>

#include "sip/base/DataStream.h"

namespace sip {

void ParserCategory::checkParsed() const {
  if (parsed_) return;
  ParseBuffer pb(text_.data(), text_.size(), errorContext());
  auto* self = const_cast<ParserCategory*>(this);
  self->params_.clear();
  self->parse(pb);
  parsed_ = true;
}

bool ParserCategory::isWellFormed() const {
  try {
    checkParsed();
    return true;
  } catch (const ParseException&) {
    return false;
  }
}

void ParserCategory::encode(std::ostream& os) const {
  if (!modified_) {
    os.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    return;
  }
  encodeParsed(os);
}

void ParserCategory::encodeTo(std::string& out) const {
  if (!modified_) {
    out.append(text_.data(), text_.size());
    return;
  }
  DataStream::AppendTo(out, [this](std::ostream& os) { encodeParsed(os); });
}

Data ParserCategory::valueText() const {
  if (!modified_) return Data(text_);
  std::string text;
  DataStream::AppendTo(text, [this](std::ostream& os) { encodeParsed(os); });
  return Data(std::move(text));
}

void ParserCategory::expectEnd(ParseBuffer& pb) {
  pb.skipLWS();
  if (!pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected text after value");
}

std::ostream& operator<<(std::ostream& os, const ParserCategory& c) {
  c.encode(os);
  return os;
}

}  // namespace sip
