// Messages packed as their text; see PackedMessage.h.
#include "sip/message/PackedMessage.h"

#include "sip/message/SipMessage.h"

namespace sip {

// The encoder's buffer is sized for a guess; the kept copy takes exactly the text.
PackedMessage::PackedMessage(const SipMessage& msg) : text_(msg.getEncoded().view()) {
  if (msg.hasForceTarget()) forceTarget_ = std::make_unique<Uri>(msg.getForceTarget());
  // What is sent again must be what was sent: a text that does not read back to itself
  // (a value the encoder writes in a form the parser takes differently) keeps the message.
  std::unique_ptr<SipMessage> back = SipMessage::parseOwn(text_.data(), text_.size());
  if (!back || back->getEncoded() != text_) {
    whole_ = std::make_unique<SipMessage>(msg);
    text_.clear();
    forceTarget_.reset();
  }
}

std::unique_ptr<SipMessage> PackedMessage::unpack() const {
  if (whole_) return std::make_unique<SipMessage>(*whole_);
  if (text_.empty()) return nullptr;
  std::unique_ptr<SipMessage> m = SipMessage::parseOwn(text_.data(), text_.size());
  if (m && forceTarget_) m->setForceTarget(*forceTarget_);
  return m;
}

}  // namespace sip
