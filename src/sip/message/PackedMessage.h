// A message kept to be sent again later, packed as its encoded text: a few hundred octets
// where the parsed message takes several kilobytes of header objects. The dialog layer keeps
// the requests it may re-send this way (a subscription's SUBSCRIBE, for retries and new
// credentials). The forced target travels beside the text, which cannot carry it. One
// thread per object.
#pragma once

#include <memory>

#include "sip/base/Data.h"
#include "sip/message/Uri.h"

namespace sip {

class SipMessage;

class PackedMessage {
 public:
  PackedMessage() = default;
  explicit PackedMessage(const SipMessage& msg);
  PackedMessage(PackedMessage&&) noexcept = default;
  PackedMessage& operator=(PackedMessage&&) noexcept = default;

  bool empty() const { return text_.empty() && !whole_; }
  // A new message that encodes as the packed one did, with its forced target; null when
  // nothing is packed.
  std::unique_ptr<SipMessage> unpack() const;

 private:
  Data text_;
  std::unique_ptr<Uri> forceTarget_;  // only when the message had one
  // The rare message whose text does not read back as the same message stays whole.
  std::unique_ptr<SipMessage> whole_;
};

}  // namespace sip
