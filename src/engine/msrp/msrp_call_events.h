// The chat-session events of an MSRP call (callback-table slots 117-120, 123, 124 and 126):
// a chat offered to the host, accepted, rejected, failed, a message sent or failed, and the
// end of the session. The MSRP call code builds one on the thread where the change happens
// and posts it to the application event queue; the host's polling thread invokes it once.
// Each event owns copies of its texts and body; the pointers a slot receives live only for
// the call. The chat session is named by its handle, the MSRP call's id.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"
#include "engine/core/event.h"
#include "sip/base/Data.h"

namespace qtx {

// An incoming chat left to the host's decision (accept or reject).
class CChatSessionRequest : public IEvent {
 public:
  // conference: 1 when the caller is a chat conference focus.
  CChatSessionRequest(qtx_id user, qtx_id chat, qtx_id contact, const sip::Data& userPart,
                      const sip::Data& displayName, const sip::Data& uri, int32_t conference)
      : user_(user), chat_(chat), contact_(contact), userPart_(userPart), displayName_(displayName), uri_(uri),
        conference_(conference) {}
  // (user, chat, contact, user part, display name, URI, conference)
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  qtx_id chat_;
  qtx_id contact_;
  sip::Data userPart_;
  sip::Data displayName_;  // empty, never null, for a caller without one
  sip::Data uri_;
  int32_t conference_;
};

// The chat is established (the host's own outgoing chat was answered).
class CChatSessionAccepted : public IEvent {
 public:
  explicit CChatSessionAccepted(qtx_id chat) : chat_(chat) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id chat_;
};

// (chat, error code): the shape of slots 119 and 120.
class CChatSessionFailure : public IEvent {
 public:
  CChatSessionFailure(int slot, qtx_id chat, int32_t code) : slot_(slot), chat_(chat), code_(code) {}
  void Invoke(const qtx_slot* table) override;

 private:
  int slot_;
  qtx_id chat_;
  int32_t code_;  // from the error map: the cause, or (sequence << 8) | cause
};

// The peer refused the outgoing chat's INVITE.
class CChatSessionRejected : public CChatSessionFailure {
 public:
  CChatSessionRejected(qtx_id chat, int32_t code) : CChatSessionFailure(kSlotChatSessionRejected, chat, code) {}
};

// The chat failed.
class CChatSessionError : public CChatSessionFailure {
 public:
  CChatSessionError(qtx_id chat, int32_t code) : CChatSessionFailure(kSlotChatSessionError, chat, code) {}
};

// The outcome of one message of a chat: sent (slot 123) or, with an error code, failed
// (slot 124). The body is the message's own bytes, never a CPIM envelope.
class CChatSessionMessageOutcome : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;

 protected:
  CChatSessionMessageOutcome(int slot, qtx_id user, qtx_id contact, qtx_id chat, uint64_t message,
                             const sip::Data& contentType, const sip::Data& body, int32_t code)
      : slot_(slot), user_(user), contact_(contact), chat_(chat), message_(message), contentType_(contentType),
        body_(body), code_(code) {}

 private:
  int slot_;
  qtx_id user_;
  qtx_id contact_;
  qtx_id chat_;
  uint64_t message_;
  sip::Data contentType_;
  sip::Data body_;
  int32_t code_;  // slot 124 only
};

class CChatSessionMessageSent : public CChatSessionMessageOutcome {
 public:
  // (user, contact, chat, message id, content type, body size, body)
  CChatSessionMessageSent(qtx_id user, qtx_id contact, qtx_id chat, uint64_t message, const sip::Data& contentType,
                          const sip::Data& body)
      : CChatSessionMessageOutcome(kSlotChatSessionMessageSent, user, contact, chat, message, contentType, body, 0) {}
};

class CChatSessionMessageFailed : public CChatSessionMessageOutcome {
 public:
  // As the sent event, then the error code.
  CChatSessionMessageFailed(qtx_id user, qtx_id contact, qtx_id chat, uint64_t message,
                            const sip::Data& contentType, const sip::Data& body, int32_t code)
      : CChatSessionMessageOutcome(kSlotChatSessionMessageFailed, user, contact, chat, message, contentType, body,
                                   code) {}
};

// The chat ended without a failure (hang-up, or the end of its INVITE session).
class CChatSessionEnded : public IEvent {
 public:
  explicit CChatSessionEnded(qtx_id chat) : chat_(chat) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id chat_;
};

}  // namespace qtx
