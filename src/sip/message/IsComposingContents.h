// application/im-iscomposing+xml body (RFC 3994): whether the sender is typing, how long
// the notice holds (refresh, seconds), and the optional last-active and content-type texts.
// Sent and read by the contact chat over SIP MESSAGE and by MSRP chats. One thread per object.
#pragma once

#include <cstdint>

#include "sip/message/Contents.h"

namespace sip {

class IsComposingContents : public Contents {
 public:
  static constexpr int kIdle = 0;
  static constexpr int kActive = 1;
  static constexpr int64_t kDefaultRefresh = 60;

  IsComposingContents() : Contents(getStaticType()) {}
  IsComposingContents(int state, int64_t refresh, const Data& lastActive, const Data& contentType)
      : Contents(getStaticType()), state_(state), lastActive_(lastActive), contentType_(contentType),
        refresh_(refresh) {}
  IsComposingContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  // Fields only: the copy has this class's own MIME type, whatever the source was received
  // under (a received source is parsed first).
  IsComposingContents(const IsComposingContents& other);
  IsComposingContents& operator=(const IsComposingContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<IsComposingContents>(*this); }
  const char* errorContext() const override { return "isComposing"; }

  int state() const { checkParsed(); return state_; }
  int64_t refresh() const { checkParsed(); return refresh_; }
  const Data& lastActive() const { checkParsed(); return lastActive_; }
  const Data& contentType() const { checkParsed(); return contentType_; }

  // Fills body from text the caller holds (an unwrapped MSRP payload, for instance): false
  // when the text is no is-composing document; body then keeps what was read before.
  static bool ParseIsComposing(IsComposingContents& body, const Data& text);

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  int state_ = kIdle;
  Data lastActive_;   // as received, no date parsing
  Data contentType_;
  int64_t refresh_ = kDefaultRefresh;
};

}  // namespace sip
