// Headers of MSRP messages (RFC 4975 section 9, RFC 4976 for the authentication headers,
// Use-Nickname for chat rooms): one class per kind, built from type code, name and value
// and parsed at once; the message holds at most one per code. Used by the message, the
// sessions and the engine's MSRP calls. One thread per object; the name table is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>

#include "msrp/msrp_url.h"
#include "sip/base/Data.h"

namespace msrp {

// Type codes; a message has one slot per code below HT_Count.
enum HeaderType {
  HT_ToPath = 0,
  HT_FromPath = 1,
  HT_MessageId = 2,
  HT_SuccessReport = 3,
  HT_FailureReport = 4,
  HT_ByteRange = 5,
  HT_Status = 6,
  HT_ContentType = 7,
  HT_WWWAuthenticate = 8,
  HT_Authorization = 9,
  HT_AuthenticationInfo = 10,
  HT_UsePath = 11,
  HT_UseNickname = 12,
  HT_Count = 13,
};

// Wire name of a type code ("To-Path", ...); empty for any other value.
const sip::Data& HeaderName(int type);

class MsrpHeader {
 public:
  MsrpHeader(int type, const sip::Data& name, const sip::Data& value)
      : m_type(type), m_name(name), m_value(value) {}
  MsrpHeader(const MsrpHeader&) = default;
  MsrpHeader& operator=(const MsrpHeader&) = default;

  // A new header of the same class from the same code, name and value (parsed again).
  virtual std::unique_ptr<MsrpHeader> Clone() const = 0;
  // Fills the class's fields from the value. Never throws: a failure is logged and the
  // fields read before it keep their new values.
  virtual void parse() = 0;
  // The header line without its CRLF.
  virtual void Encode(std::ostream& os) const = 0;
  virtual ~MsrpHeader() = default;

  sip::Data ToData() const;

  int type() const { return m_type; }
  const sip::Data& name() const { return m_name; }
  sip::Data& value() { return m_value; }
  const sip::Data& value() const { return m_value; }

 protected:
  // Logs a failed parse of this header's value under the library's subsystem.
  void LogParseFailure(const char* className, const std::exception& error) const;

  int m_type;         // a HeaderType
  sip::Data m_name;   // as it is written, e.g. "To-Path"
  sip::Data m_value;  // as given; received headers: the text after ": " up to the CRLF
};

std::ostream& operator<<(std::ostream& os, const MsrpHeader& header);

// To-Path, From-Path and Use-Path: the first URL parsed, the further URLs kept as text.
class PathHeader : public MsrpHeader {
 public:
  PathHeader(int type, const sip::Data& name, const sip::Data& value);
  // Takes the URL as it is; the value is not parsed.
  PathHeader(int type, const sip::Data& name, const sip::Data& value, const MsrpUrl& url);

  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;

  MsrpUrl& url() { return m_url; }
  const MsrpUrl& url() const { return m_url; }
  sip::Data& rest() { return m_rest; }
  const sip::Data& rest() const { return m_rest; }

  bool operator==(const PathHeader& other) const { return m_url == other.m_url && m_rest == other.m_rest; }
  bool operator!=(const PathHeader& other) const { return !(*this == other); }

 private:
  MsrpUrl m_url;     // the first URL of the path
  sip::Data m_rest;  // the remaining URLs as written
};

// Headers whose value is one trimmed token: Message-ID, Content-Type, and (lower-cased)
// Success-Report and Failure-Report.
class MessageIdHeader : public MsrpHeader {
 public:
  MessageIdHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;
  bool operator==(const MessageIdHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const MessageIdHeader& other) const { return !(*this == other); }
};

class ContentTypeHeader : public MsrpHeader {
 public:
  ContentTypeHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;
  bool operator==(const ContentTypeHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const ContentTypeHeader& other) const { return !(*this == other); }
};

class ReportHeader : public MsrpHeader {
 public:
  ReportHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;
  bool operator==(const ReportHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const ReportHeader& other) const { return !(*this == other); }
};

// Byte-Range: start-end/total, end and total possibly "*".
class ByteRangeHeader : public MsrpHeader {
 public:
  // An unknown end or total ("*") is stored with all bits set.
  static constexpr uint64_t Unknown = ~uint64_t{0};

  ByteRangeHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  // Written from the fields, not from the value.
  void Encode(std::ostream& os) const override;

  uint64_t& start() { return m_start; }
  uint64_t start() const { return m_start; }
  bool& endKnown() { return m_endKnown; }
  bool endKnown() const { return m_endKnown; }
  uint64_t& end() { return m_end; }
  uint64_t end() const { return m_end; }
  bool& totalKnown() { return m_totalKnown; }
  bool totalKnown() const { return m_totalKnown; }
  uint64_t& total() { return m_total; }
  uint64_t total() const { return m_total; }

  bool operator==(const ByteRangeHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const ByteRangeHeader& other) const { return !(*this == other); }

 private:
  uint64_t m_start = 1;
  bool m_endKnown = true;
  uint64_t m_end = 0;
  bool m_totalKnown = true;
  uint64_t m_total = 0;
};

// Status of a REPORT: "000 code comment" (the namespace is skipped).
class StatusHeader : public MsrpHeader {
 public:
  StatusHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;

  int& statusCode() { return m_statusCode; }
  int statusCode() const { return m_statusCode; }
  sip::Data& comment() { return m_comment; }
  const sip::Data& comment() const { return m_comment; }

  bool operator==(const StatusHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const StatusHeader& other) const { return !(*this == other); }

 private:
  int m_statusCode = 0;
  sip::Data m_comment;
};

// A relay's digest challenge (RFC 4976 section 5).
class WWWAuthenticateHeader : public MsrpHeader {
 public:
  WWWAuthenticateHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;

  sip::Data& realm() { return m_realm; }
  const sip::Data& realm() const { return m_realm; }
  sip::Data& nonce() { return m_nonce; }
  const sip::Data& nonce() const { return m_nonce; }
  sip::Data& opaque() { return m_opaque; }
  const sip::Data& opaque() const { return m_opaque; }
  sip::Data& algorithm() { return m_algorithm; }
  const sip::Data& algorithm() const { return m_algorithm; }
  sip::Data& qop() { return m_qop; }
  const sip::Data& qop() const { return m_qop; }

  bool operator==(const WWWAuthenticateHeader& other) const;
  bool operator!=(const WWWAuthenticateHeader& other) const { return !(*this == other); }

 private:
  sip::Data m_realm;
  sip::Data m_nonce;
  sip::Data m_opaque;
  sip::Data m_algorithm;
  sip::Data m_qop;
};

// The answer to a relay's challenge; the session fills an empty one field by field.
class AuthorizationHeader : public MsrpHeader {
 public:
  AuthorizationHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  // Written from the fields, not from the value.
  void Encode(std::ostream& os) const override;

  sip::Data& username() { return m_username; }
  const sip::Data& username() const { return m_username; }
  sip::Data& realm() { return m_realm; }
  const sip::Data& realm() const { return m_realm; }
  sip::Data& nonce() { return m_nonce; }
  const sip::Data& nonce() const { return m_nonce; }
  sip::Data& response() { return m_response; }
  const sip::Data& response() const { return m_response; }
  sip::Data& algorithm() { return m_algorithm; }
  const sip::Data& algorithm() const { return m_algorithm; }
  sip::Data& cnonce() { return m_cnonce; }
  const sip::Data& cnonce() const { return m_cnonce; }
  sip::Data& opaque() { return m_opaque; }
  const sip::Data& opaque() const { return m_opaque; }
  sip::Data& qop() { return m_qop; }
  const sip::Data& qop() const { return m_qop; }
  sip::Data& nc() { return m_nc; }
  const sip::Data& nc() const { return m_nc; }

  bool operator==(const AuthorizationHeader& other) const;
  bool operator!=(const AuthorizationHeader& other) const { return !(*this == other); }

 private:
  sip::Data m_username;
  sip::Data m_realm;
  sip::Data m_nonce;
  sip::Data m_response;
  sip::Data m_algorithm;
  sip::Data m_cnonce;
  sip::Data m_opaque;
  sip::Data m_qop;
  sip::Data m_nc;
};

// The relay's proof in its 200 to an AUTH.
class AuthenticationInfoHeader : public MsrpHeader {
 public:
  AuthenticationInfoHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;

  sip::Data& qop() { return m_qop; }
  const sip::Data& qop() const { return m_qop; }
  sip::Data& rspauth() { return m_rspauth; }
  const sip::Data& rspauth() const { return m_rspauth; }
  sip::Data& cnonce() { return m_cnonce; }
  const sip::Data& cnonce() const { return m_cnonce; }
  sip::Data& nc() { return m_nc; }
  const sip::Data& nc() const { return m_nc; }

  bool operator==(const AuthenticationInfoHeader& other) const;
  bool operator!=(const AuthenticationInfoHeader& other) const { return !(*this == other); }

 private:
  sip::Data m_qop;
  sip::Data m_rspauth;
  sip::Data m_cnonce;
  sip::Data m_nc;
};

// The nickname asked for in a NICKNAME request, stored without its quotes.
class UseNicknameHeader : public MsrpHeader {
 public:
  UseNicknameHeader(int type, const sip::Data& name, const sip::Data& value);
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override;
  void Encode(std::ostream& os) const override;
  bool operator==(const UseNicknameHeader& other) const { return m_value == other.m_value; }
  bool operator!=(const UseNicknameHeader& other) const { return !(*this == other); }
};

// Any other type code: kept, never parsed, never written.
class GenericHeader : public MsrpHeader {
 public:
  GenericHeader(int type, const sip::Data& name, const sip::Data& value) : MsrpHeader(type, name, value) {}
  std::unique_ptr<MsrpHeader> Clone() const override;
  void parse() override {}
  void Encode(std::ostream&) const override {}
};

// A header of the class of the type code (GenericHeader outside 0-12), parsed at once.
std::unique_ptr<MsrpHeader> CreateHeader(int type, const sip::Data& name, const sip::Data& value);

struct HeaderEntry {
  const char* name;  // canonical spelling, written on the wire
  int type;          // a HeaderType
};

// Case-insensitive lookup of the received header names of codes 0 to 11 (Use-Nickname is
// only ever sent, so a received one is an unknown header).
class MsrpHeaderHash {
 public:
  static unsigned int hash(const char* str, size_t len);
  // The entry of a name of 6 to 19 characters, or null.
  static const HeaderEntry* Lookup(const char* str, size_t len);
  static const HeaderEntry* Lookup(const sip::Data& name) { return Lookup(name.data(), name.size()); }
};

// Selectors for the typed header access of a message: message.Header(h_ToPath) is the
// To-Path header as a PathHeader.
template <int Code, class T>
struct HeaderTag {
  static constexpr int code = Code;
  using Type = T;
};
inline constexpr HeaderTag<HT_ToPath, PathHeader> h_ToPath{};
inline constexpr HeaderTag<HT_FromPath, PathHeader> h_FromPath{};
inline constexpr HeaderTag<HT_MessageId, MessageIdHeader> h_MessageId{};
inline constexpr HeaderTag<HT_SuccessReport, ReportHeader> h_SuccessReport{};
inline constexpr HeaderTag<HT_FailureReport, ReportHeader> h_FailureReport{};
inline constexpr HeaderTag<HT_ByteRange, ByteRangeHeader> h_ByteRange{};
inline constexpr HeaderTag<HT_Status, StatusHeader> h_Status{};
inline constexpr HeaderTag<HT_ContentType, ContentTypeHeader> h_ContentType{};
inline constexpr HeaderTag<HT_WWWAuthenticate, WWWAuthenticateHeader> h_WWWAuthenticate{};
inline constexpr HeaderTag<HT_Authorization, AuthorizationHeader> h_Authorization{};
inline constexpr HeaderTag<HT_AuthenticationInfo, AuthenticationInfoHeader> h_AuthenticationInfo{};
inline constexpr HeaderTag<HT_UsePath, PathHeader> h_UsePath{};
inline constexpr HeaderTag<HT_UseNickname, UseNicknameHeader> h_UseNickname{};

}  // namespace msrp
