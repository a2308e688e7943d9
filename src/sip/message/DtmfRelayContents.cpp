// Dtmf-relay bodies; see DtmfRelayContents.h.
#include "sip/message/DtmfRelayContents.h"

#include <ostream>

#include "sip/message/ContentsFactory.h"

namespace sip {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

int signalFromText(const Data& value) {
  const char c = value[0];
  if (c >= '0' && c <= '9') return value.convertInt();
  switch (c) {
    case '#': return DtmfRelayContents::kPound;
    case '*': return DtmfRelayContents::kStar;
    case 'A': case 'a': return DtmfRelayContents::kKeyA;
    case 'B': case 'b': return DtmfRelayContents::kKeyA + 1;
    case 'C': case 'c': return DtmfRelayContents::kKeyA + 2;
    case 'D': case 'd': return DtmfRelayContents::kKeyA + 3;
    default: return DtmfRelayContents::kUnknown;
  }
}

}  // namespace

DtmfRelayContents::DtmfRelayContents(const DtmfRelayContents& other) : Contents(getStaticType()) {
  other.isWellFormed();
  symbolic_ = other.symbolic_;
  signal_ = other.signal_;
  duration_ = other.duration_;
}

const Mime& DtmfRelayContents::getStaticType() {
  static const Mime type("application", "dtmf-relay");
  return type;
}

bool DtmfRelayContents::init() {
  static ContentsFactory<DtmfRelayContents> factory;
  return true;
}

void DtmfRelayContents::parse(ParseBuffer& pb) {
  const char* p = pb.position();
  const char* const end = p + pb.remaining();
  while (p < end) {
    // The key ends at a blank, a tab or "=" (not at a line end: a line without "=" joins
    // the next one).
    const char* key = p;
    while (p < end && !isBlank(*p) && *p != '=') ++p;
    if (p == end) break;
    const Data name(key, static_cast<size_t>(p - key));
    while (p < end && *p != '=') ++p;
    if (p == end) break;
    ++p;
    while (p < end && isSpace(*p)) ++p;
    if (p == end) break;
    const char* value = p;
    while (p < end && !isLineEnd(*p)) ++p;
    const Data text(value, static_cast<size_t>(p - value));
    if (name.isEqualNoCase("signal")) {
      signal_ = signalFromText(text);
    } else if (name.isEqualNoCase("duration")) {
      duration_ = text.convertInt();
    }
    while (p < end && isSpace(*p)) ++p;
  }
}

void DtmfRelayContents::encodeParsed(std::ostream& os) const {
  os << "Signal=";
  if (symbolic_ && signal_ >= kKeyA && signal_ <= kKeyA + 3) {
    os << static_cast<char>('A' + (signal_ - kKeyA));
  } else if (symbolic_ && signal_ == kPound) {
    os << '#';
  } else if (symbolic_ && signal_ == kStar) {
    os << '*';
  } else {
    os << signal_;
  }
  os << "\r\n";
  if (symbolic_) {
    os << "Duration=---------\r\n";
  } else {
    os << "Duration=" << duration_ << "\r\n";
  }
}

}  // namespace sip
