// Dialog state and message building after RFC 3261 §12. SIP thread only.
#include "sip/dum/DialogState.h"

#include "sip/dum/DumContext.h"
#include "sip/message/SipMessage.h"

namespace sip {

const char* reasonPhrase(int code) {
  switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 415: return "Unsupported Media Type";
    case 420: return "Bad Extension";
    case 422: return "Session Interval Too Small";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 491: return "Request Pending";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 603: return "Decline";
    default: return code < 300 ? "OK" : "Error";
  }
}

std::unique_ptr<SipMessage> makeResponseTo(const SipMessage& request, int code, const Data& toTag, const Data& reason) {
  auto r = std::make_unique<SipMessage>();
  r->makeResponse(code, reason.empty() ? Data(reasonPhrase(code)) : reason);
  if (request.exists(h_Vias)) r->header(h_Vias) = request.header(h_Vias);
  r->header(h_From) = request.header(h_From);
  r->header(h_To) = request.header(h_To);
  if (!toTag.empty() && !r->header(h_To).exists(p_tag) && code > 100) r->header(h_To).setParam(p_tag, toTag);
  r->header(h_CallId) = request.header(h_CallId);
  r->header(h_CSeq) = request.header(h_CSeq);
  if (code > 100 && code < 300 && request.exists(h_RecordRoutes)) r->header(h_RecordRoutes) = request.header(h_RecordRoutes);
  r->setSource(request.getSource());
  return r;
}

namespace {

Data uriText(const Uri& uri) { return uri.toString(); }

}  // namespace

DialogState DialogState::fromUac(const SipMessage& request, const SipMessage& response) {
  DialogState d;
  d.caller_ = true;
  d.local_ = request.header(h_From).valueText();
  d.remote_ = response.header(h_To).valueText();
  d.id_ = DialogId::fromMessage(response, true);
  if (request.exists(h_Contacts)) d.localContact_ = request.header(h_Contacts).front().valueText();
  if (response.exists(h_Contacts) && !response.header(h_Contacts).empty()) {
    d.remoteTarget_ = uriText(response.header(h_Contacts).front().uri());
  } else {
    d.remoteTarget_ = uriText(request.header(h_RequestLine).uri());
  }
  // §12.1.2: the route set is the Record-Route of the response in reverse order.
  if (response.exists(h_RecordRoutes))
    for (const NameAddr& r : response.header(h_RecordRoutes)) d.routeSet_.insert(d.routeSet_.begin(), r.valueText());
  d.localCSeq_ = request.header(h_CSeq).sequence();
  return d;
}

DialogState DialogState::fromNotify(const SipMessage& subscribe, const SipMessage& notify) {
  DialogState d;
  d.caller_ = true;
  d.local_ = subscribe.header(h_From).valueText();
  d.remote_ = notify.header(h_From).valueText();
  d.id_ = DialogId(subscribe.header(h_CallId).value(), subscribe.header(h_From).param(p_tag),
                   notify.header(h_From).param(p_tag));
  if (subscribe.exists(h_Contacts)) d.localContact_ = subscribe.header(h_Contacts).front().valueText();
  if (notify.exists(h_Contacts) && !notify.header(h_Contacts).empty())
    d.remoteTarget_ = uriText(notify.header(h_Contacts).front().uri());
  else
    d.remoteTarget_ = uriText(subscribe.header(h_RequestLine).uri());
  if (notify.exists(h_RecordRoutes))
    for (const NameAddr& r : notify.header(h_RecordRoutes)) d.routeSet_.push_back(r.valueText());
  d.localCSeq_ = subscribe.header(h_CSeq).sequence();
  d.remoteCSeq_ = notify.header(h_CSeq).sequence();
  d.haveRemoteCSeq_ = true;
  return d;
}

DialogState DialogState::fromUas(const SipMessage& request, const Data& localTag, const NameAddr& localContact) {
  DialogState d;
  d.caller_ = false;
  NameAddr local = request.header(h_To);
  local.setParam(p_tag, localTag);
  d.local_ = local.valueText();
  d.remote_ = request.header(h_From).valueText();
  if (!localContact.uri().empty()) d.localContact_ = localContact.valueText();
  d.id_ = DialogId(request.header(h_CallId).value(), localTag, request.header(h_From).param(p_tag));
  if (request.exists(h_Contacts) && !request.header(h_Contacts).empty())
    d.remoteTarget_ = uriText(request.header(h_Contacts).front().uri());
  if (request.exists(h_RecordRoutes))
    for (const NameAddr& r : request.header(h_RecordRoutes)) d.routeSet_.push_back(r.valueText());
  d.remoteCSeq_ = request.header(h_CSeq).sequence();
  d.haveRemoteCSeq_ = true;
  d.localCSeq_ = 0;
  return d;
}

Uri DialogState::remoteTarget() const { return remoteTarget_.empty() ? Uri() : Uri(remoteTarget_); }

NameAddr DialogState::localContact() const { return localContact_.empty() ? NameAddr() : NameAddr(localContact_); }

Uri DialogState::firstHop() const { return routeSet_.empty() ? remoteTarget() : NameAddr(routeSet_.front()).uri(); }

void DialogState::refreshLocalContact(DumContext& dum, const UserProfile& profile) {
  const NameAddr contact = localContact();
  if (contact.uri().host().empty()) return;
  setLocalContact(dum.currentContact(profile, contact, firstHop()));
}

void DialogState::updateRemoteTarget(const SipMessage& msg) {
  if (msg.exists(h_Contacts) && !msg.header(h_Contacts).empty() && msg.header(h_Contacts).front().isWellFormed())
    remoteTarget_ = uriText(msg.header(h_Contacts).front().uri());
}

std::unique_ptr<SipMessage> DialogState::build(MethodTypes method, uint32_t cseq) const {
  auto m = std::make_unique<SipMessage>();
  const Uri target = remoteTarget();
  // §12.2.1.1 with loose routing: the target in the Request-URI, the route set as Route.
  m->makeRequest(method, target);
  if (!routeSet_.empty()) {
    const NameAddr first(routeSet_.front());
    if (!first.uri().exists(p_lr)) {
      // Strict router: it takes the Request-URI, our target goes last in the route.
      m->header(h_RequestLine).uri() = first.uri();
      for (size_t i = 1; i < routeSet_.size(); ++i) m->header(h_Routes).push_back(NameAddr(routeSet_[i]));
      m->header(h_Routes).push_back(NameAddr(target));
    } else {
      for (const Data& r : routeSet_) m->header(h_Routes).push_back(NameAddr(r));
    }
  }
  m->header(h_From) = NameAddr(local_);
  m->header(h_To) = NameAddr(remote_);
  m->header(h_CallId).value() = id_.getCallId();
  m->header(h_CSeq).sequence() = cseq;
  m->header(h_CSeq).method() = method;
  m->header(h_MaxForwards).value() = 70;
  if (method != ACK && method != CANCEL && !localContact_.empty()) {
    const NameAddr ours(localContact_);
    if (!ours.uri().empty()) m->header(h_Contacts).push_back(NameAddr(ours.uri()));
  }
  return m;
}

std::unique_ptr<SipMessage> DialogState::makeRequest(MethodTypes method) { return build(method, ++localCSeq_); }

std::unique_ptr<SipMessage> DialogState::makeAck(uint32_t inviteCSeq) const { return build(ACK, inviteCSeq); }

bool DialogState::acceptRemoteCSeq(const SipMessage& request) {
  uint32_t c = request.header(h_CSeq).sequence();
  if (request.method() == ACK || request.method() == CANCEL) return true;
  if (haveRemoteCSeq_ && c <= remoteCSeq_) return false;
  remoteCSeq_ = c;
  haveRemoteCSeq_ = true;
  return true;
}

}  // namespace sip
