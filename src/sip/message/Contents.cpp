// Body base and lazy parsing; see Contents.h.
#include "sip/message/Contents.h"

#include <mutex>
#include <ostream>
#include <sstream>

#include "sip/base/DataStream.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/GenericContents.h"
#include "sip/message/StackBodies.h"

namespace sip {

void LazyParser::checkParsed() const {
  if (parsed_) return;
  ParseBuffer pb(raw_.data(), raw_.size(), errorContext());
  const_cast<LazyParser*>(this)->parse(pb);
  parsed_ = true;
}

bool LazyParser::isWellFormed() const {
  try {
    checkParsed();
    return true;
  } catch (const ParseException&) {
    return false;
  }
}

void LazyParser::encode(std::ostream& os) const {
  if (hasRaw_ && !modified_) {
    os << raw_;
    return;
  }
  encodeParsed(os);
}

Data Contents::getBodyData() const {
  if (const Data* raw = unchangedText()) return *raw;
  // No room reserved here: the SDP encoder reserves its whole text at once, and the
  // generic one appends its text in one piece.
  std::string text;
  encodeParsedTo(text);
  return Data(std::move(text));
}

void Contents::encodeParsedTo(std::string& out) const {
  DataStream os(256);
  encodeParsed(os);
  const Data text = os.take();
  out.append(text.data(), text.size());
}

std::unique_ptr<Contents> Contents::createContents(const Mime& type, const Data& text) {
  return createContents(type, Data(text));
}

std::unique_ptr<Contents> Contents::createContents(const Mime& type, Data&& text) {
  static std::once_flag once;
  std::call_once(once, registerStackBodies);
  const HeaderFieldValue hfv(std::move(text));
  if (const ContentsFactoryBase* f = ContentsFactoryBase::find(type)) return f->create(hfv, type);
  return std::make_unique<GenericContents>(hfv, type);
}

std::ostream& operator<<(std::ostream& os, const Contents& c) {
  c.encode(os);
  return os;
}

}  // namespace sip
