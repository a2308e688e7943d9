// The out-of-dialog request helper and its dialog set (ood_request_helper.h).
#include "engine/sip/ood_request_helper.h"

#include <algorithm>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/base/BaseException.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

// Runs one task of a helper on the SIP thread.
class TimerCommand : public sip::DumCommand {
 public:
  explicit TimerCommand(std::function<void()> task) : m_Task(std::move(task)) {}
  void executeCommand() override { m_Task(); }

 private:
  std::function<void()> m_Task;
};

}  // namespace

// ---- OodAppDialogSet ----

OodAppDialogSet::OodAppDialogSet(sip::DialogUsageManager& dum, OodAppDialogSetHandler* handler)
    : sip::AppDialogSet(dum.getHandleRegistry()), m_Handler(handler) {}

OodAppDialogSet::~OodAppDialogSet() {
  if (m_Handler) m_Handler->onDialogSetDestroyed(*this);
}

void OodAppDialogSet::onSuccess(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) {
  if (m_Handler) m_Handler->onSuccess(*this, h, response);
}

void OodAppDialogSet::onFailure(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) {
  if (m_Handler) m_Handler->onFailure(*this, h, response);
}

void OodAppDialogSet::onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) {
  if (m_Handler) m_Handler->onReceivedRequest(*this, h, request);
}

// ---- SipThreadOodTimers ----

uint64_t SipThreadOodTimers::Schedule(uint64_t owner, std::function<void()> task, uint64_t delayMs) {
  std::weak_ptr<void> liveness = m_Liveness;
  sip::DialogUsageManager* dum = &m_Dum;
  return utils::TimerQueue::GetInstance().Schedule(
      [liveness, dum, task] {
        // The DUM lives as long as the manager that RunLocked finds alive.
        SipCallManager::RunLocked(liveness, [&] { dum->post(std::make_unique<TimerCommand>(task)); });
      },
      owner, delayMs);
}

void SipThreadOodTimers::Cancel(uint64_t timerId) { utils::TimerQueue::GetInstance().Cancel(timerId); }

// ---- OodRequestHelper ----

const char* OodRequestHelper::ToString(int32_t state) {
  switch (state) {
    case Init: return "Init";
    case Sending: return "Sending";
    case SendingOverride: return "SendingOverride";
    case WaitRefresh: return "WaitRefresh";
    case WaitRetry: return "WaitRetry";
    case Done: return "Done";
    default: return "Unknown";
  }
}

OodRequestHelper::OodRequestHelper(sip::DialogUsageManager& dum, OodRequestHelperHandler* handler,
                                   SipInversionInterfaces* interfaces, OodTimers& timers)
    : m_Dum(dum), m_Handler(handler), m_SipInterfaces(interfaces), m_Timers(timers),
      m_Self(std::make_shared<OodRequestHelper*>(this)) {
  utils::TimerQueue::NewOwnerId(m_TimerOwnerId);
  SCM_LOG(kDebug, "OodRequestHelper " << this);
}

OodRequestHelper::~OodRequestHelper() {
  SCM_LOG(kDebug, "~OodRequestHelper " << this);
  Disable();
  *m_Self = nullptr;
  utils::TimerQueue::ReleaseOwner(m_TimerOwnerId);
}

void OodRequestHelper::Transition(State state) {
  SCM_LOG(kDebug, "Transition " << this << " " << ToString(m_State) << " -> " << ToString(state));
  m_State = state;
}

void OodRequestHelper::Detach() {
  if (m_AppDialogSet) m_AppDialogSet->SetHandler(nullptr);
  m_AppDialogSet = nullptr;
}

void OodRequestHelper::CancelTimer() {
  if (m_TimerId != 0) m_Timers.Cancel(m_TimerId);
  m_TimerId = 0;
  ++m_TimerGeneration;
}

void OodRequestHelper::onDialogSetDestroyed(OodAppDialogSet& set) {
  if (m_AppDialogSet == &set) m_AppDialogSet = nullptr;
}

int OodRequestHelper::Start(uint64_t userId, const sip::NameAddr& target, sip::MethodTypes method, int64_t refresh) {
  std::shared_ptr<SipUser> user = m_SipInterfaces ? m_SipInterfaces->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kDebug, "Start: Failed - stale userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug, "Start " << this << " user= " << userId << ", from= " << user->GetProfile()->getDefaultFrom()
                           << ", target= " << target << ", method= " << sip::getMethodName(method)
                           << ", refresh =  " << refresh << " sec");
  if (m_State > Done) {
    SCM_LOG(kDebug, "Invalid state " << ToString(m_State));
    return -2;
  }
  if (m_State == Sending || m_State == SendingOverride) {
    Apply(userId, target, method, refresh);
    Transition(SendingOverride);
    return 0;
  }
  if (Apply(userId, target, method, refresh) != 0) return -2;
  return DoSend();
}

int OodRequestHelper::Apply(uint64_t userId, const sip::NameAddr& target, sip::MethodTypes method, int64_t refresh) {
  std::shared_ptr<SipUser> user = m_SipInterfaces ? m_SipInterfaces->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kDebug, "Start: Failed - stale userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug, "Apply " << this << " user= " << userId << ", from= " << user->GetProfile()->getDefaultFrom()
                           << ", target= " << target << ", method= " << sip::getMethodName(method)
                           << ", refresh =  " << refresh << " sec");
  m_UserId = userId;
  m_Target = target;
  m_Method = method;
  m_Refresh = refresh;
  m_Backoff = 1;
  return 0;
}

int OodRequestHelper::DoSend() {
  SCM_LOG(kDebug, "DoSend " << this);
  std::shared_ptr<SipUser> user = m_SipInterfaces ? m_SipInterfaces->GetSipUser(m_UserId) : nullptr;
  if (!user) {
    // The account went: nothing is left to refresh until the owner starts again.
    SCM_LOG(kDebug, "Failed - stale userId= " << m_UserId);
    Detach();
    CancelTimer();
    Transition(Init);
    return -2;
  }
  Detach();
  CancelTimer();
  try {
    auto set = std::make_unique<OodAppDialogSet>(m_Dum, this);
    OodAppDialogSet* raw = set.get();
    std::unique_ptr<sip::SipMessage> request =
        m_Dum.makeOutOfDialogRequest(m_Target, user->GetProfile(), m_Method, std::move(set));
    m_AppDialogSet = raw;
    if (m_Target.uri().exists(sip::p_transport)) {
      const sip::Data transport = m_Target.uri().param(sip::p_transport);
      SCM_LOG(kDebug, "Using transport " << transport);
      request->header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
      if (request->exists(sip::h_Contacts) && !request->header(sip::h_Contacts).empty()) {
        request->header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
      }
    }
    m_SipInterfaces->SetNAT64MappedForceTarget(*request);
    const int created = m_Handler ? m_Handler->onRequestCreated(*this, *request) : -2;
    if (created != 0) {
      SCM_LOG(kDebug, "Handler::onRequestCreated failed");
      Detach();
      m_Dum.discard(*request);
      Transition(Init);
      return created;
    }
    SCM_LOG(kDebug, "Sending " << request->brief());
    m_Dum.send(std::move(request));
    Transition(Sending);
    return 0;
  } catch (const sip::BaseException&) {
    SCM_LOG(kDebug, "Failed to create request, switching to retry");
    Detach();
    const int64_t retry = m_Handler ? m_Handler->onRequestRetry(*this, nullptr, m_Backoff) : m_Backoff;
    if (retry == -1) {
      SCM_LOG(kDebug, "Giving up on retry");
      Transition(Init);
    } else {
      DoRetry(retry);
    }
    return 0;
  }
}

void OodRequestHelper::ScheduleTimer(int64_t seconds, bool refresh) {
  CancelTimer();
  std::weak_ptr<OodRequestHelper*> self = m_Self;
  // A run already handed to the SIP thread when its timer was cancelled finds a newer
  // generation and does nothing.
  const uint64_t generation = ++m_TimerGeneration;
  m_TimerId = m_Timers.Schedule(
      m_TimerOwnerId,
      [self, refresh, generation] {
        std::shared_ptr<OodRequestHelper*> alive = self.lock();
        if (!alive || *alive == nullptr) return;
        OodRequestHelper* helper = *alive;
        if (helper->m_TimerGeneration != generation || helper->m_TimerId == 0) return;
        helper->m_TimerId = 0;
        if (refresh) helper->onRefresh();
        else helper->onRetry();
      },
      static_cast<uint64_t>(seconds) * 1000);
}

void OodRequestHelper::onSuccess(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h,
                                 const sip::SipMessage& response) {
  SCM_LOG(kDebug, "onSuccess " << this << ", set= " << &set << ", h = " << h.getId() << ", resp= " << response.brief());
  Detach();
  switch (m_State) {
    case Sending: {
      const int64_t refresh = m_Handler ? m_Handler->onSuccess(*this, response, m_Refresh) : m_Refresh;
      if (refresh <= 0) {
        SCM_LOG(kDebug, "Refresh is disabled, not creating refresh timer");
        Transition(Done);
        return;
      }
      m_Refresh = refresh;
      SCM_LOG(kDebug, "Adding refresh timer for " << m_Refresh << " seconds");
      ScheduleTimer(m_Refresh, true);
      Transition(WaitRefresh);
      return;
    }
    case SendingOverride:
      SCM_LOG(kDebug, "Applying configuration override");
      DoSend();
      return;
    default:
      SCM_LOG(kDebug, "Ignoring state " << ToString(m_State));
  }
}

void OodRequestHelper::onFailure(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h,
                                 const sip::SipMessage& response) {
  SCM_LOG(kDebug, "onFailure " << this << ", set= " << &set << ", h = " << h.getId() << ", resp= " << response.brief());
  Detach();
  switch (m_State) {
    case Sending: {
      const int64_t retry = m_Handler ? m_Handler->onRequestRetry(*this, &response, m_Backoff) : m_Backoff;
      if (retry == -1) {
        SCM_LOG(kDebug, "Giving up on request");
        Transition(Init);
      } else {
        DoRetry(retry == 0 ? m_Backoff : retry);
      }
      return;
    }
    case SendingOverride:
      SCM_LOG(kDebug, "Applying configuration override anyway");
      DoSend();
      return;
    default:
      SCM_LOG(kDebug, "Ignoring state " << ToString(m_State));
  }
}

void OodRequestHelper::DoRetry(int64_t seconds) {
  int64_t delay = m_Backoff;
  if (seconds > 0) {
    delay = seconds;
    m_Backoff = seconds;
  }
  m_Backoff = std::min<int64_t>(delay * 2, kMaxBackoff);
  SCM_LOG(kDebug, "Retrying after " << delay << " sec");
  ScheduleTimer(delay, false);
  Transition(WaitRetry);
}

void OodRequestHelper::onRefresh() {
  SCM_LOG(kDebug, "onRefresh " << this);
  if (m_State == WaitRefresh) {
    DoSend();
    return;
  }
  SCM_LOG(kDebug, (m_State > Done ? "Invalid state " : "Ignoring state ") << ToString(m_State));
}

void OodRequestHelper::onRetry() {
  SCM_LOG(kDebug, "onRetry " << this);
  if (m_State == WaitRetry) {
    DoSend();
    return;
  }
  SCM_LOG(kDebug, (m_State > Done ? "Invalid state " : "Ignoring state ") << ToString(m_State));
}

int OodRequestHelper::Refresh(int64_t refresh) {
  SCM_LOG(kDebug, "Refresh " << this << ", refresh= " << refresh << " sec");
  switch (m_State) {
    case Sending:
    case SendingOverride:
      SCM_LOG(kDebug, "Already sending, updating refresh to " << refresh << " sec");
      m_Refresh = refresh;
      return 0;
    case WaitRefresh:
    case WaitRetry:
      SCM_LOG(kDebug, "Canceling timer, immediate refresh");
      CancelTimer();
      return DoSend();
    default:
      SCM_LOG(kDebug, "Immediate refresh");
      return DoSend();
  }
}

int OodRequestHelper::Stop() {
  SCM_LOG(kDebug, "Stop " << this);
  Disable();
  return 0;
}

void OodRequestHelper::Disable() {
  SCM_LOG(kDebug, "Disable " << this);
  Detach();
  CancelTimer();
  Transition(Init);
}

void OodRequestHelper::onReceivedRequest(OodAppDialogSet& set, sip::ServerOutOfDialogReqHandle h,
                                         const sip::SipMessage& request) {
  SCM_LOG(kDebug, "onReceivedRequest " << this << ", set= " << &set << ", h = " << h.getId()
                                       << ", request= " << request.brief());
  SCM_LOG(kDebug, "Accepting request");
  if (h.isValid()) h->accept(200);
}

}  // namespace qtx
