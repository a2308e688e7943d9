// The typed headers of an RTSP response (RtspMessage keeps one per RtspHeaderType): each
// holds its kind, the name as received and the raw value, and parses the value into fields
// of its own. Parse failures are sip::ParseExceptions (a Content-Base or Content-Location
// that is no URL: RtspUrl::ParseException). Value types; any thread.
#pragma once

#include <memory>
#include <string_view>

#include "engine/rtsp/rtsp_lookup.h"
#include "engine/rtsp/rtsp_url.h"
#include "sip/base/Data.h"

namespace qtx {

// A decimal number as the RTSP texts write it: leading white space and a sign allowed, the
// conversion stops at the first non-digit, 0 without digits.
int RtspDecimal(std::string_view text);
// The value of one hexadecimal digit (either case); -1 for any other character.
int RtspHexDigit(char c);

class RtspHeader {
 public:
  RtspHeader(int kind, const sip::Data& name, const sip::Data& value) : kind_(kind), name_(name), value_(value) {}
  virtual ~RtspHeader() = default;
  virtual std::unique_ptr<RtspHeader> Clone() const = 0;
  virtual void Parse() = 0;

  int Kind() const { return kind_; }
  const sip::Data& Name() const { return name_; }
  const sip::Data& Value() const { return value_; }

 protected:
  RtspHeader(const RtspHeader&) = default;
  RtspHeader& operator=(const RtspHeader&) = default;

  int kind_;
  sip::Data name_;
  sip::Data value_;  // the raw text after the colon
};

namespace rtsp {

class GenericHeader : public RtspHeader {
 public:
  using RtspHeader::RtspHeader;
  std::unique_ptr<RtspHeader> Clone() const override { return std::make_unique<GenericHeader>(*this); }
  void Parse() override {}
};

// "Public": the methods the server supports, as RtspMethod bits.
class PublicHeader : public RtspHeader {
 public:
  explicit PublicHeader(const sip::Data& value) : RtspHeader(kRtspPublic, "Public", value) {}
  std::unique_ptr<RtspHeader> Clone() const override;
  void Parse() override;
  int GetMethods() const { return methods_; }

 private:
  int methods_ = 0;
};

// "Content-Base", "Content-Location": an absolute URL.
class UrlHeader : public RtspHeader {
 public:
  using RtspHeader::RtspHeader;
  std::unique_ptr<RtspHeader> Clone() const override;
  void Parse() override;
  const RtspUrl& GetUrl() const { return url_; }

 private:
  RtspUrl url_;
};

// "Content-Length".
class IntegerHeader : public RtspHeader {
 public:
  using RtspHeader::RtspHeader;
  std::unique_ptr<RtspHeader> Clone() const override;
  void Parse() override;
  int GetValue() const { return number_; }

 private:
  int number_ = 0;
};

// "Content-Type": type and subtype (the subtype keeps any parameters after it).
class MimeHeader : public RtspHeader {
 public:
  using RtspHeader::RtspHeader;
  std::unique_ptr<RtspHeader> Clone() const override;
  void Parse() override;
  const sip::Data& GetType() const { return type_; }
  const sip::Data& GetSubtype() const { return subtype_; }

 private:
  sip::Data type_;
  sip::Data subtype_;
};

}  // namespace rtsp
}  // namespace qtx
