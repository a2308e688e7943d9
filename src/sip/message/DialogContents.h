// application/dialog-info+xml body (RFC 4235): the dialogs of a monitored peer, received in
// NOTIFYs of the "dialog" event package; call pick-up reads one dialog's direction, state,
// call id, tags and remote identity. Receive only: printing writes nothing, so an unchanged
// received body goes out as received. One thread per object.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>

#include "sip/message/Contents.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"

namespace sip {

class DialogContents : public Contents {
 public:
  // The numbers are compared by call pick-up (recipient 1, early 2).
  enum InfoState : int32_t { kFull = 0, kPartial = 1 };
  enum Direction : int32_t { kInitiator = 0, kRecipient = 1, kNoDirection = 2 };
  enum StateValue : int32_t { kTrying = 0, kProceeding, kEarly, kConfirmed, kTerminated, kNoState };
  enum StateEvent : int32_t {
    kCancelled = 0, kRejected, kReplaced, kLocalBye, kRemoteBye, kError, kTimeout, kNoEvent
  };

  class State {
   public:
    StateValue get() const { return value_; }
    StateValue& get() { return value_; }
    const Data& getText() const { return text_; }  // exactly as received
    Data& getText() { return text_; }
    StateEvent getEvent() const { return event_; }
    StateEvent& getEvent() { return event_; }
    uint64_t getCode() const { return code_; }
    uint64_t& getCode() { return code_; }

   private:
    StateValue value_ = kNoState;
    Data text_;
    StateEvent event_ = kNoEvent;
    uint64_t code_ = 0;
  };

  class Replaces {
   public:
    Replaces(const Data& callId, const Data& localTag, const Data& remoteTag)
        : callId_(callId), localTag_(localTag), remoteTag_(remoteTag) {}
    const Data& getCallId() const { return callId_; }
    Data& getCallId() { return callId_; }
    const Data& getLocalTag() const { return localTag_; }
    Data& getLocalTag() { return localTag_; }
    const Data& getRemoteTag() const { return remoteTag_; }
    Data& getRemoteTag() { return remoteTag_; }

   private:
    Data callId_;
    Data localTag_;
    Data remoteTag_;
  };

  class Target {
   public:
    explicit Target(const Uri& uri) : uri_(uri) {}
    const Uri& getUri() const { return uri_; }
    Uri& getUri() { return uri_; }
    const std::map<Data, Data>& getParams() const { return params_; }
    std::map<Data, Data>& getParams() { return params_; }

   private:
    Uri uri_;
    std::map<Data, Data> params_;  // pname -> pval; the first value of a name stays
  };

  class SessionDescription {
   public:
    SessionDescription(const Data& type, const Data& body) : type_(type), body_(body) {}
    const Data& getType() const { return type_; }
    Data& getType() { return type_; }
    const Data& getBody() const { return body_; }
    Data& getBody() { return body_; }

   private:
    Data type_;
    Data body_;
  };

  class Participant {
   public:
    const NameAddr* getIdentity() const { return identity_ ? &*identity_ : nullptr; }
    std::optional<NameAddr>& getIdentity() { return identity_; }
    const Target* getTarget() const { return target_ ? &*target_ : nullptr; }
    std::optional<Target>& getTarget() { return target_; }
    uint64_t getCseq() const { return cseq_; }
    uint64_t& getCseq() { return cseq_; }
    const SessionDescription* getSessionDescription() const { return session_ ? &*session_ : nullptr; }
    std::optional<SessionDescription>& getSessionDescription() { return session_; }

   private:
    std::optional<NameAddr> identity_;
    std::optional<Target> target_;
    uint64_t cseq_ = 0;
    std::optional<SessionDescription> session_;
  };

  class Dialog {
   public:
    Dialog(const Data& id, const Data& callId, const Data& localTag, const Data& remoteTag, Direction direction)
        : id_(id), callId_(callId), localTag_(localTag), remoteTag_(remoteTag), direction_(direction) {}

    const Data& getId() const { return id_; }
    Data& getId() { return id_; }
    const Data& getCallId() const { return callId_; }
    Data& getCallId() { return callId_; }
    const Data& getLocalTag() const { return localTag_; }
    Data& getLocalTag() { return localTag_; }
    const Data& getRemoteTag() const { return remoteTag_; }
    Data& getRemoteTag() { return remoteTag_; }
    Direction getDirection() const { return direction_; }
    Direction& getDirection() { return direction_; }
    const State& getState() const { return state_; }
    State& getState() { return state_; }
    const Replaces* getReplaces() const { return replaces_ ? &*replaces_ : nullptr; }
    std::optional<Replaces>& getReplaces() { return replaces_; }
    const NameAddr* getReferredBy() const { return referredBy_ ? &*referredBy_ : nullptr; }
    std::optional<NameAddr>& getReferredBy() { return referredBy_; }
    const Participant* getLocalParticipant() const { return local_ ? &*local_ : nullptr; }
    std::optional<Participant>& getLocalParticipant() { return local_; }
    const Participant* getRemoteParticipant() const { return remote_ ? &*remote_ : nullptr; }
    std::optional<Participant>& getRemoteParticipant() { return remote_; }
    const std::list<Data>& getRouteSet() const { return routeSet_; }
    std::list<Data>& getRouteSet() { return routeSet_; }

   private:
    Data id_;
    Data callId_;
    Data localTag_;
    Data remoteTag_;
    Direction direction_;
    State state_;
    std::optional<Replaces> replaces_;
    std::optional<NameAddr> referredBy_;
    std::optional<Participant> local_;
    std::optional<Participant> remote_;
    std::list<Data> routeSet_;  // "hop" texts in document order
  };

  using Dialogs = std::map<Data, Dialog>;  // by id

  explicit DialogContents(const Uri& entity) : Contents(getStaticType()), state_(kFull), entity_(entity) {}
  DialogContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  DialogContents(const DialogContents& other) = default;
  DialogContents& operator=(const DialogContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<DialogContents>(*this); }
  const char* errorContext() const override { return "DialogContents"; }

  // Reading parses a received body first (and throws its ParseException); writing through
  // the non-constant accessors marks the body changed.
  InfoState getState() const { checkParsed(); return state_; }
  InfoState& getState() { writable(); return state_; }
  uint64_t getVersion() const { checkParsed(); return version_; }
  uint64_t& getVersion() { writable(); return version_; }
  const Uri* getEntity() const { checkParsed(); return entity_ ? &*entity_ : nullptr; }
  std::optional<Uri>& getEntity() { writable(); return entity_; }
  uint64_t getDuration() const { checkParsed(); return duration_; }
  uint64_t& getDuration() { writable(); return duration_; }
  const Dialogs& getDialogs() const { checkParsed(); return dialogs_; }
  Dialogs& getDialogs() { writable(); return dialogs_; }

  // Throws ParseException for another root ("Missing tag") and a missing entity ("Missing
  // attribute"), the XML cursor's for text that is not XML, the URI's for a bad entity.
  void parse(ParseBuffer& pb) override;
  // Writes nothing: we never send dialog-info.
  void encodeParsed(std::ostream&) const override {}

 private:
  InfoState state_ = kFull;
  uint64_t version_ = 0;
  std::optional<Uri> entity_;  // unset before a successful parse
  uint64_t duration_ = 0;      // the last "duration" of any dialog
  Dialogs dialogs_;
};

}  // namespace sip
