// The state of one dialog (RFC 3261 §12): identity, local and remote URIs, remote target,
// route set and both CSeq counters; builds in-dialog requests and responses to requests.
// Held by the INVITE session and the dialog's other usages; SIP thread only.
// The addresses are kept as the text they are written in, read only when a request is
// built: a dialog lives for hours (a watched contact's subscriptions for as long as the
// phone runs) and builds a request now and then.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sip/base/Data.h"
#include "sip/dum/DialogId.h"
#include "sip/message/MethodTypes.h"
#include "sip/message/NameAddr.h"

namespace sip {

class DumContext;
class SipMessage;
class UserProfile;

// A response to a request: Via, From, To, Call-ID, CSeq copied; toTag added to To when it
// has none. Record-Route is copied for dialog-creating answers.
std::unique_ptr<SipMessage> makeResponseTo(const SipMessage& request, int code, const Data& toTag = Data::Empty,
                                           const Data& reason = Data::Empty);
const char* reasonPhrase(int code);

class DialogState {
 public:
  // UAC: from our request and the response that creates the dialog (§12.1.2).
  static DialogState fromUac(const SipMessage& request, const SipMessage& response);
  // Subscriber: from our SUBSCRIBE (or REFER) and the first NOTIFY, when it comes before
  // the 2xx (RFC 6665 §4.1.2.4: the NOTIFY's Record-Route in its order).
  static DialogState fromNotify(const SipMessage& subscribe, const SipMessage& notify);
  // UAS: from the request we received and our tag and Contact (§12.1.1).
  static DialogState fromUas(const SipMessage& request, const Data& localTag, const NameAddr& localContact);

  const DialogId& id() const { return id_; }
  bool isCaller() const { return caller_; }
  Uri remoteTarget() const;
  NameAddr localContact() const;
  // Our side of a target refresh (RFC 3261 §12.2): the Contact our requests carry from now on.
  void setLocalContact(const NameAddr& contact) { localContact_ = contact.valueText(); }
  // The Contact takes the address the phone is reached at now towards the first hop
  // (DumContext::currentContact): after a change of network every usage of the dialog, its
  // session and its subscriptions, names the address the peer's requests reach, not one
  // that is gone. A dialog without a Contact keeps none.
  void refreshLocalContact(DumContext& dum, const UserProfile& profile);
  // Where our requests go first: the top of the route set, else the remote target.
  Uri firstHop() const;
  // A target refresh (re-INVITE, UPDATE and their 2xx) may move the peer.
  void updateRemoteTarget(const SipMessage& msg);
  uint32_t localCSeq() const { return localCSeq_; }
  // A request of ours re-sent with a higher CSeq (new credentials): the next one follows it,
  // or the peer sees a CSeq again and answers 500 (§12.2.2).
  void noteLocalCSeq(uint32_t cseq) {
    if (cseq > localCSeq_) localCSeq_ = cseq;
  }

  // A new in-dialog request with the next local CSeq (ACK and CANCEL take an explicit one).
  std::unique_ptr<SipMessage> makeRequest(MethodTypes method);
  std::unique_ptr<SipMessage> makeAck(uint32_t inviteCSeq) const;
  // §12.2.2: a request with a CSeq lower than the last one is out of order (answer 500).
  bool acceptRemoteCSeq(const SipMessage& request);

 private:
  std::unique_ptr<SipMessage> build(MethodTypes method, uint32_t cseq) const;

  DialogId id_;
  bool caller_ = false;         // we sent the dialog-creating request
  Data local_;                  // From of our requests (with our tag)
  Data remote_;                 // To of our requests (with their tag)
  Data localContact_;           // empty: none
  Data remoteTarget_;           // a URI
  std::vector<Data> routeSet_;  // name-addr values
  uint32_t localCSeq_ = 0;
  uint32_t remoteCSeq_ = 0;
  bool haveRemoteCSeq_ = false;
};

}  // namespace sip
