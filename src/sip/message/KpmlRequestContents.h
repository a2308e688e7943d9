// application/kpml-request+xml body (RFC 4730): the one pattern of digit maps, with its
// timers and options, that a subscriber to our KPML notifier sends in its SUBSCRIBE. Read
// by the KPML notifier once it has checked the body is well formed. One thread per object.
#pragma once

#include <cstdint>
#include <vector>

#include "sip/message/Contents.h"

namespace sip {

class XMLCursor;

class KpmlRequestContents : public Contents {
 public:
  enum Persist { kPersist = 0, kOneShot = 1, kSingleNotify = 2 };
  static constexpr int64_t kDefaultInterDigitTimer = 4000;
  static constexpr int64_t kDefaultCriticalDigitTimer = 1000;
  static constexpr int64_t kDefaultExtraDigitTimer = 500;

  // One "regex" element of the pattern.
  class KpmlRegex {
   public:
    KpmlRegex(const Data& digitMap, const Data& tag, const Data& pre) : digitMap_(digitMap), tag_(tag), pre_(pre) {}
    virtual ~KpmlRegex() = default;
    KpmlRegex(const KpmlRegex&) = default;
    KpmlRegex& operator=(const KpmlRegex&) = default;
    const Data& digitMap() const { return digitMap_; }
    const Data& tag() const { return tag_; }
    const Data& pre() const { return pre_; }

   private:
    Data digitMap_;  // the element's own text
    Data tag_;       // its "tag" attribute
    Data pre_;       // the text of its "pre" child
  };

  KpmlRequestContents() : Contents(getStaticType()) {}
  KpmlRequestContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  // Fields only: the copy has this class's own MIME type.
  KpmlRequestContents(const KpmlRequestContents& other);
  KpmlRequestContents& operator=(const KpmlRequestContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<KpmlRequestContents>(*this); }
  const char* errorContext() const override { return "KpmlRequestContents"; }

  const Data& stream() const { checkParsed(); return stream_; }
  bool flush() const { checkParsed(); return flush_; }
  int persist() const { checkParsed(); return persist_; }
  int64_t interDigitTimer() const { checkParsed(); return interDigitTimer_; }
  int64_t criticalDigitTimer() const { checkParsed(); return criticalDigitTimer_; }
  int64_t extraDigitTimer() const { checkParsed(); return extraDigitTimer_; }
  int longPress() const { checkParsed(); return long_; }
  bool longRepeat() const { checkParsed(); return longRepeat_; }
  bool noPartial() const { checkParsed(); return noPartial_; }
  const Data& enterKey() const { checkParsed(); return enterKey_; }
  const std::vector<KpmlRegex>& regexes() const { checkParsed(); return regexes_; }

  // Throws ParseException (context "KpmlRequestContents") for a missing or unsupported
  // version, another root, an empty request and a request without pattern.
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  void parsePattern(XMLCursor& xml, const Data& prefix);

  Data stream_;
  bool flush_ = false;
  int persist_ = kOneShot;
  int64_t interDigitTimer_ = kDefaultInterDigitTimer;
  int64_t criticalDigitTimer_ = kDefaultCriticalDigitTimer;
  int64_t extraDigitTimer_ = kDefaultExtraDigitTimer;
  int long_ = 0;
  bool longRepeat_ = false;
  bool noPartial_ = false;
  Data enterKey_;
  std::vector<KpmlRegex> regexes_;
};

}  // namespace sip
