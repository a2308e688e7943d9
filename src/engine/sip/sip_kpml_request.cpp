// One KPML subscription's digit collection and report queue (sip_kpml_handler.h). Every
// call arrives with the notifier's lock held; the queue keeps its own lock.
#include <chrono>
#include <utility>

#include "engine/sip/dum_commands.h"
#include "engine/sip/sip_kpml_handler.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/Subscription.h"

namespace qtx {
namespace {

// RFC 4730 §5.3.1: "single-notify" and "one-shot" keep their modes; anything else persists.
int ProcessMode(int persist) { return persist == 2 || persist == 1 ? persist : 0; }

constexpr int64_t kNoLongPress = -1000;

}  // namespace

SipKpmlHandler::KpmlReq::KpmlReq(sip::DialogUsageManager* dum, sip::ServerSubscriptionHandle subscription,
                                 const sip::KpmlRequestContents& request, int64_t nowMs)
    : m_Dum(dum), m_Subscription(std::move(subscription)), m_Request(request),
      m_Process(ProcessMode(m_Request.persist()), std::string(m_Request.enterKey().c_str()),
                m_Request.interDigitTimer(), m_Request.extraDigitTimer(), m_Request.criticalDigitTimer(), kNoLongPress,
                false) {
  for (const auto& map : m_Request.regexes()) {
    bool preOk = false;
    bool expressionOk = false;
    if (m_Process.AddPattern(map.pre().c_str(), map.digitMap().c_str(), map.tag().c_str(), &preOk, &expressionOk)) {
      SCM_LOG(kDebug, "Added dregex " << map.digitMap() << " tag= " << map.tag());
    } else {
      SCM_LOG(kDebug, "Adding dregex " << map.digitMap() << " failed, pre=" << (preOk ? 1 : 0)
                                       << " reg=" << (expressionOk ? 1 : 0));
    }
  }
  m_Process.SetHandler(this);
  // The inter-digit timer runs from the subscription on.
  m_Process.SetLastKeyTime(nowMs);
}

SipKpmlHandler::KpmlReq::~KpmlReq() { m_Queue.clear(); }

sip::Data SipKpmlHandler::KpmlReq::CallIdText() const {
  return m_Subscription.isValid() ? m_Subscription->getDialogId().getCallId() : sip::Data();
}

void SipKpmlHandler::KpmlReq::OnMatch(const char* digits, const char* tag, bool) {
  SCM_LOG(kDebug, "Got match for subscription " << CallIdText() << " tag=" << (tag ? tag : "")
                                                << " match=" << (digits ? digits : ""));
  auto response = std::make_shared<sip::KpmlResponseContents>(sip::Data(digits ? digits : ""), tag);
  Post(std::make_unique<ServerSubscriptionUpdateCommand>(m_Subscription, std::move(response)));
}

void SipKpmlHandler::KpmlReq::OnTimeout(const char* tag) {
  SCM_LOG(kDebug, "Got timer expired for subscription " << CallIdText() << " tag=" << (tag ? tag : ""));
  auto response = std::make_shared<sip::KpmlResponseContents>(423, sip::Data("Timer Expired"), tag ? tag : "");
  Post(std::make_unique<ServerSubscriptionUpdateCommand>(m_Subscription, std::move(response)));
}

void SipKpmlHandler::KpmlReq::Post(std::unique_ptr<sip::Message> message) {
  SCM_LOG(kDebug, "KpmlReq::Post");
  if (m_State == State::Active) {
    SCM_LOG(kDebug, "KpmlReq::Post: enqueue message");
    m_Queue.add(std::move(message));
    return;
  }
  SCM_LOG(kDebug, "KpmlReq::Post: direct post, state -> active");
  m_State = State::Active;
  PostToStack(std::move(message));
}

void SipKpmlHandler::KpmlReq::PostToStack(std::unique_ptr<sip::Message> message) {
  if (m_Dum != nullptr) m_Dum->post(std::move(message));
}

void SipKpmlHandler::KpmlReq::onUpdateAccepted() {
  SCM_LOG(kDebug, "KpmlReq::onUpdateAccepted");
  if (m_State == State::Inactive) return;
  if (std::unique_ptr<sip::Message> next(m_Queue.getNext(0)); next != nullptr) {
    SCM_LOG(kDebug, "KpmlReq::onUpdateAccepted: posting next update");
    PostToStack(std::move(next));
    return;
  }
  SCM_LOG(kDebug, "KpmlReq::onUpdateAccepted: no more updates, state -> inactive");
  m_State = State::Inactive;
}

void SipKpmlHandler::KpmlReq::onUpdateRejected() {
  SCM_LOG(kDebug, "KpmlReq::onUpdateRejected, resetting");
  SCM_LOG(kDebug, "dropping " << m_Queue.size() << " message(s) in the queue");
  m_State = State::Inactive;
  m_Queue.clear();
}

}  // namespace qtx
