// The SMS manager (sms_manager.h).
#include "engine/sip/sms_manager.h"

#include <chrono>
#include <cstring>

#include "engine/core/appl_event_queue.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sms/sms_contents.h"
#include "engine/sip/sms_handler.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {

namespace {
constexpr int kBadRequest = 400;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

SmsManager::SmsManager()
    : m_Events([](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }), m_Clock(&SteadyMs) {
  utils::TimerQueue::NewOwnerId(m_TimerOwnerId);
  SCM_LOG(kDebug, "SmsManager " << this);
}

SmsManager::~SmsManager() {
  SCM_LOG(kDebug, "~SmsManager " << this);
  utils::TimerQueue::ReleaseOwner(&m_TimerOwnerId);
  for (auto& [id, handler] : m_Handlers) handler->DetachDialogSet();
}

void SmsManager::Init(sip::DialogUsageManager* dum, SipCallManager* owner) {
  m_Dum = dum;
  m_Owner = owner;
  m_Liveness = owner != nullptr ? owner->LivenessToken() : std::weak_ptr<void>();
}

bool SmsManager::IsSmsMessage(const sip::SipMessage& message) {
  if (!message.isRequest() || !message.exists(sip::h_ContentType)) return false;
  const sip::Mime& type = message.header(sip::h_ContentType);
  const sip::Mime& sms = SmsContents::getStaticType();
  return type.type().isEqualNoCase(sms.type()) && type.subType().isEqualNoCase(sms.subType());
}

int SmsManager::SendSMS(const std::shared_ptr<SipUser>& user, const char* phoneNumber, uint32_t reference,
                        const char* text, int32_t flags, uint64_t& messageId) {
  // The text by its length only: texts carry one-time codes.
  SCM_LOG(kDebug, "SendSMS " << this << " userId= " << user->GetId() << " phoneNumber= " << phoneNumber
                             << " reference= " << reference << " data= " << std::strlen(text)
                             << " octets flags= " << flags);
  auto handler = std::make_shared<SmsHandler>(*this);
  const int result = handler->SendSMS(user, phoneNumber, reference, text, flags);
  if (result != 0) {
    handler->DetachDialogSet();
    return result;
  }
  SCM_LOG(kDebug, "Adding message " << handler->GetId() << " to the handler map");
  m_Handlers.emplace(handler->GetId(), handler);
  messageId = handler->GetId();
  return 0;
}

void SmsManager::onMessageArrived(const std::shared_ptr<SipUser>& user, sip::ServerPagerMessageHandle h,
                                  const sip::SipMessage& message) {
  const sip::Contents* contents = message.getContents();
  SCM_LOG(kDebug, "onMessageArrived " << this << " userId= " << user->GetId() << " " << message.brief() << " body of "
                                      << (contents != nullptr ? contents->getBodyData().size() : 0) << " octets");
  const auto* body = dynamic_cast<const SmsContents*>(contents);
  if (body == nullptr) {
    SCM_LOG(kDebug, "There is no sms contents");
    h->accept(200);
    return;
  }
  // A body we cannot read must not be taken as delivered: its sender learns that it failed.
  if (!body->isWellFormed()) {
    SCM_LOG(kError, "onMessageArrived: the SMS body does not parse, refused");
    h->reject(kBadRequest);
    return;
  }
  Expire();
  auto handler = std::make_shared<SmsHandler>(*this);
  if (handler->onMessageArrived(user, h, message, *body) != 0 || handler->IsDone()) {
    handler->DetachDialogSet();
    return;
  }
  SCM_LOG(kDebug, "Adding message " << handler->GetId() << " to the handler map");
  m_Handlers.emplace(handler->GetId(), handler);
}

void SmsManager::RemoveUser(uint64_t userId) {
  for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
    if (it->second->GetUserId() != userId) {
      ++it;
      continue;
    }
    it->second->DetachDialogSet();
    it = m_Handlers.erase(it);
  }
  m_Parts.ForgetAccount(static_cast<int32_t>(userId));
  for (auto it = m_Sent.begin(); it != m_Sent.end();) {
    it = it->first.first == userId ? m_Sent.erase(it) : std::next(it);
  }
}

void SmsManager::ScheduleRemoval(const SmsHandler& handler) {
  const uint64_t id = handler.GetId();
  std::weak_ptr<void> liveness = m_Liveness;
  // Owned by the manager, not the handler: the handler is gone when the task has run.
  utils::TimerQueue::GetInstance().Schedule(
      [this, liveness, id] { SipCallManager::RunLocked(liveness, [this, id] { RemoveHandler(id); }); }, m_TimerOwnerId,
      0);
}

void SmsManager::RemoveHandler(uint64_t id) {
  auto it = m_Handlers.find(id);
  if (it == m_Handlers.end()) return;
  SCM_LOG(kDebug, "RemoveHandler: " << *it->second);
  m_Handlers.erase(it);
}

void SmsManager::RecordSent(uint64_t userId, int32_t reference, SentPart part) {
  part.sentMs = Now();
  part.reference = reference;
  m_Sent[{userId, static_cast<uint32_t>(reference) & 0xFF}] = std::move(part);
  ScheduleExpiry();
}

bool SmsManager::FindSent(uint64_t userId, int32_t wireReference, SentPart& part) {
  Expire();
  auto it = m_Sent.find({userId, static_cast<uint32_t>(wireReference) & 0xFF});
  if (it == m_Sent.end()) return false;
  part = it->second;
  return true;
}

SmsReassembly::Result SmsManager::AddPart(const SmsReassembly::Key& key, uint32_t number, const std::string& text) {
  SmsReassembly::Result result = m_Parts.Add(key, number, text, Now());
  ScheduleExpiry();
  return result;
}

void SmsManager::Expire() {
  const int64_t now = Now();
  m_Parts.Expire(now);
  for (auto it = m_Sent.begin(); it != m_Sent.end();) {
    it = now - it->second.sentMs >= kSentRecordLifetimeMs ? m_Sent.erase(it) : std::next(it);
  }
}

void SmsManager::ScheduleExpiry() {
  if (m_ExpiryScheduled || m_Liveness.expired()) return;
  int64_t next = m_Parts.NextExpiryMs();
  for (const auto& [key, part] : m_Sent) {
    const int64_t due = part.sentMs + kSentRecordLifetimeMs;
    if (next < 0 || due < next) next = due;
  }
  if (next < 0) return;
  const int64_t delay = std::max<int64_t>(0, next - Now());
  m_ExpiryScheduled = true;
  std::weak_ptr<void> liveness = m_Liveness;
  utils::TimerQueue::GetInstance().Schedule(
      [this, liveness] {
        SipCallManager::RunLocked(liveness, [this] {
          m_ExpiryScheduled = false;
          Expire();
          ScheduleExpiry();
        });
      },
      m_TimerOwnerId, static_cast<uint64_t>(delay));
}

}  // namespace qtx
