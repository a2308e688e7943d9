// The typed RTSP headers (rtsp_header.h).
#include "engine/rtsp/rtsp_header.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "sip/base/ParseBuffer.h"
#include "sip/base/ParseException.h"

namespace qtx {

// Converts raw header text into typed fields: numbers, method bits, URLs and media types.
// Construction only stores the text; Parse must run before the getters give anything but their
// defaults, and Clone carries the parsed fields over.
int RtspDecimal(std::string_view text) {
  const std::string s(text);
  // strtoll saturates by itself, so even a number too long for 64 bits reaches the clamps below
  // and gives INT32_MAX or INT32_MIN.
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

int RtspHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace rtsp {

// The copy has the bits but an empty raw value, so calling Parse on it would reset them to 0.
std::unique_ptr<RtspHeader> PublicHeader::Clone() const {
  auto h = std::make_unique<PublicHeader>(sip::Data());
  h->methods_ = methods_;
  return h;
}

// "OPTIONS, PLAY" sets two bits; an unknown name adds none and a repeated one changes nothing.
void PublicHeader::Parse() {
  sip::ParseBuffer pb(value_, "Public");
  methods_ = 0;
  while (!pb.eof()) {
    pb.skipWhitespace();
    const char* start = pb.position();
    pb.skipToChar(',');
    // Matched as it stands: a blank before the comma stays part of the token.
    if (auto method = RtspMethodHash::hash(start, static_cast<size_t>(pb.position() - start)))
      methods_ |= method->value;
    if (!pb.eof()) pb.skipChar();
  }
}

std::unique_ptr<RtspHeader> UrlHeader::Clone() const {
  auto h = std::make_unique<UrlHeader>(kind_, name_, sip::Data());
  h->url_ = url_;
  return h;
}

void UrlHeader::Parse() { url_ = RtspUrl(value_, sip::Data()); }

std::unique_ptr<RtspHeader> IntegerHeader::Clone() const {
  auto h = std::make_unique<IntegerHeader>(kind_, name_, sip::Data());
  h->number_ = number_;
  return h;
}

void IntegerHeader::Parse() { number_ = RtspDecimal(value_.view()); }

std::unique_ptr<RtspHeader> MimeHeader::Clone() const {
  auto h = std::make_unique<MimeHeader>(kind_, name_, sip::Data());
  h->type_ = type_;
  h->subtype_ = subtype_;
  return h;
}

// "application/sdp" splits into "application" and "sdp". Without a slash it throws, with type_
// already holding the whole text and subtype_ empty.
void MimeHeader::Parse() {
  sip::ParseBuffer pb(value_, "Mime");
  const char* start = pb.position();
  pb.skipToChar('/');
  type_ = pb.data(start);
  subtype_.clear();
  if (pb.eof()) throw sip::ParseException("expected '/' in a media type", "Mime", __FILE__, __LINE__);
  pb.skipChar();
  start = pb.position();
  pb.skipToEnd();
  subtype_ = pb.data(start);
}

}  // namespace rtsp
}  // namespace qtx
